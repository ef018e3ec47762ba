#include "ui/RowLineClicks.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>

RowLineClicks::RowLineClicks(QTreeView& view)
    : QObject(&view), view(view), viewport(view.viewport()) {
    viewport->installEventFilter(this);
}

QModelIndex RowLineClicks::RowAt(const QTreeView& view, QPoint position) {
    // The row is found by height alone; the first column stands for the line.
    const int firstColumn = view.header()->sectionViewportPosition(0);
    return view.indexAt(QPoint(firstColumn, position.y()));
}

void RowLineClicks::SelectInPlace(QTreeView& view, const QModelIndex& row) {
    // A click selects where it lands; the list does not scroll under the pointer.
    const bool autoScroll = view.hasAutoScroll();
    view.setAutoScroll(false);
    view.selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.setAutoScroll(autoScroll);
}

bool RowLineClicks::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the viewport also reports its own destruction, when the
    // view is no longer one.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseMove)
        return false;
    if (watched != viewport || !view.isEnabled() || !view.selectionModel()) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseMove) return mouse->buttons() & Qt::LeftButton;
    if (mouse->button() != Qt::LeftButton) return false;
    const QModelIndex row = RowAt(view, mouse->position().toPoint());
    if (!row.isValid()) return false;
    SelectInPlace(view, row);
    return true;
}
