// MessageLineDelegate draws the rows of the message list: one line of plain text
// per row, left-aligned, on the style's row background and highlight, cut with
// "..." where it is wider than its column; a tab moves on to the next tab stop
// (every 8 characters). Each line is laid out once and kept as
// a QStaticText, and so is its cut form for the column's width, so that a repaint
// lays out only the lines that are new since the last one; the rest only have
// their glyphs placed.
//
// A line's tooltip shows the whole line, its blanks and tabs kept as they are,
// wrapped where it is wider than about a hundred characters.
//
// The cache holds a few hundred lines at most and is dropped as a whole when it
// grows beyond that or the font changes. Owned by its view (as its parent);
// user-interface thread only.
#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>
#include <QStyledItemDelegate>

class MessageLineDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    explicit MessageLineDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The row height is the style's for one line of text in the font, measured
    // once per font.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // The tooltip shown for line.
    static QString TooltipText(const QString& line);

  private:
    // Drops what was measured for another font.
    void UseFont(const QFont& font) const;
    // A line laid out whole, and cut to fit the last width it was drawn in.
    struct PreparedLine {
        QString shown;  // the line with its tabs expanded to blanks
        QStaticText whole;
        int cutWidth = -1;  // the width cut was made for; -1: none yet
        QStaticText cut;
    };

    // The line laid out in font, from the cache when it is there.
    PreparedLine& Prepared(const QString& line, const QFont& font) const;

    mutable QHash<QString, PreparedLine> prepared;
    mutable QFont preparedFont;
    mutable int rowHeight = -1;  // for preparedFont
};
