#include "ui/MessageLineDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>

namespace {

// Enough for the visible rows of several full lists; lines are rarely drawn again
// once they have been pushed out.
constexpr qsizetype kMaxPreparedLines = 400;
// A tooltip is at most about this many characters wide.
constexpr int kTooltipLineCharacters = 100;
constexpr int kTabColumns = 8;

}  // namespace

MessageLineDelegate::MessageLineDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void MessageLineDelegate::UseFont(const QFont& font) const {
    if (font == preparedFont) return;
    prepared.clear();
    preparedFont = font;
    rowHeight = -1;
}

namespace {

// The line as drawn: each tab becomes the blanks up to the next tab stop (every
// kTabColumns characters), since a laid-out static text would end at the tab.
QString TabsExpanded(const QString& line) {
    if (!line.contains(QLatin1Char('\t'))) return line;
    QString expanded;
    expanded.reserve(line.size() + kTabColumns);
    for (const QChar character : line) {
        if (character != QLatin1Char('\t')) {
            expanded += character;
            continue;
        }
        expanded += QString(kTabColumns - expanded.size() % kTabColumns, QLatin1Char(' '));
    }
    return expanded;
}

QStaticText LaidOut(const QString& text, const QFont& font) {
    QStaticText laidOut(text);
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.prepare(QTransform(), font);
    return laidOut;
}

}  // namespace

MessageLineDelegate::PreparedLine& MessageLineDelegate::Prepared(const QString& line,
                                                                 const QFont& font) const {
    UseFont(font);
    if (prepared.size() >= kMaxPreparedLines) prepared.clear();
    auto found = prepared.find(line);
    if (found == prepared.end()) {
        PreparedLine laidOut;
        laidOut.shown = TabsExpanded(line);
        laidOut.whole = LaidOut(laidOut.shown, font);
        found = prepared.insert(line, laidOut);
    }
    return found.value();
}

QSize MessageLineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    UseFont(option.font);
    if (rowHeight < 0) {
        QStyleOptionViewItem sample = option;
        initStyleOption(&sample, index);
        sample.text = QStringLiteral("Xg");
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        rowHeight =
            style->sizeFromContents(QStyle::CT_ItemViewItem, &sample, QSize(), widget).height();
    }
    // Nothing sizes the column to its contents, so the width is left open; laying
    // out the line only for its width would cost as much as drawing it.
    return QSize(0, rowHeight);
}

void MessageLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
    const QString line = index.data(Qt::DisplayRole).toString();

    painter->save();
    painter->setClipRect(area, Qt::IntersectClip);
    painter->setFont(option.font);
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    PreparedLine& text = Prepared(line, option.font);
    const QStaticText* shown = &text.whole;
    if (text.whole.size().width() > area.width()) {
        if (text.cutWidth != area.width()) {
            text.cut =
                LaidOut(option.fontMetrics.elidedText(text.shown, Qt::ElideRight, area.width()),
                        option.font);
            text.cutWidth = area.width();
        }
        shown = &text.cut;
    }
    const qreal top = area.top() + (area.height() - shown->size().height()) / 2;
    painter->drawStaticText(QPointF(area.left(), top), *shown);
    painter->restore();

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect;
        focus.backgroundColor =
            option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

QString MessageLineDelegate::TooltipText(const QString& line) {
    // Rich text, with the line escaped, so that markup characters in it show as
    // written, and its blanks and tabs as they are. A line of up to
    // kTooltipLineCharacters stays on one line; a longer one wraps at that width
    // rather than running off the screen.
    const QFontMetrics metrics(QToolTip::font());
    const int wrapWidth = metrics.averageCharWidth() * kTooltipLineCharacters;
    const QString escaped = line.toHtmlEscaped();
    if (metrics.horizontalAdvance(line) <= wrapWidth)
        return QStringLiteral("<p style=\"white-space:pre\">") + escaped + QStringLiteral("</p>");
    return QStringLiteral("<table width=\"%1\"><tr><td><p style=\"white-space:pre-wrap\">")
               .arg(wrapWidth) +
           escaped + QStringLiteral("</p></td></tr></table>");
}

bool MessageLineDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString line = index.data(Qt::ToolTipRole).toString();
    if (line.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), TooltipText(line), view->viewport(), option.rect);
    return true;
}
