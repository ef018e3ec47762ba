// ElidedItemTips gives the rows of an item view whose text does not fit their
// visible width (cut with "...", or running past the list's edge) a tooltip
// with their whole text; a row that is shown whole has none. The text is shown
// as written, blanks and tabs kept (MessageLineDelegate::TooltipText).
//
// A child of the view, owned by it; it watches the view's viewport.
// User-interface thread only.
#pragma once

#include <QObject>

class QAbstractItemView;

class ElidedItemTips : public QObject {
    Q_OBJECT

  public:
    explicit ElidedItemTips(QAbstractItemView& view);

    // The tooltip of the row at position (in the viewport), or an empty string
    // when its text is shown whole.
    QString TipAt(const QPoint& position) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAbstractItemView& view;
};
