#include "ui/ElidedItemTips.h"

#include "ui/MessageLineDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

ElidedItemTips::ElidedItemTips(QAbstractItemView& view) : QObject(&view), view(view) {
    view.viewport()->installEventFilter(this);
}

QString ElidedItemTips::TipAt(const QPoint& position) const {
    const QModelIndex index = view.indexAt(position);
    if (!index.isValid()) return QString();
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return QString();
    // The style's text margins on both sides of a row's text.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    const int needed = view.fontMetrics().horizontalAdvance(text) + 2 * margin;
    const int shown = view.visualRect(index).intersected(view.viewport()->rect()).width();
    return needed > shown ? MessageLineDelegate::TooltipText(text) : QString();
}

bool ElidedItemTips::eventFilter(QObject* watched, QEvent* event) {
    // The type first: while the view is being destroyed its viewport still sends
    // events here, and the view is no longer one to ask for its viewport.
    if (event->type() != QEvent::ToolTip || watched != view.viewport()) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = TipAt(help->pos());
    if (tip.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(help->globalPos(), tip, view.viewport(),
                           view.visualRect(view.indexAt(help->pos())));
    }
    return true;
}
