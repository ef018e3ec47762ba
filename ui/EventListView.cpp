/*
 * Sets up a flat, single-selection list and detects highlight moves by comparing the selected row
 * before and after the base class handles a key.
 */
#include "ui/EventListView.h"

#include "ui/RowLineClicks.h"

#include <QHeaderView>
#include <QKeyEvent>

EventListView::EventListView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    new RowLineClicks(*this);
}

int EventListView::HighlightedRow() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.constFirst());
}

void EventListView::HighlightRow(int row) {
    const QTreeWidgetItem* item = topLevelItem(row);
    // A row out of range, including the -1 of HighlightedRow, has no item and changes nothing.
    if (!item) return;
    RowLineClicks::SelectInPlace(*this, indexFromItem(item));
}

void EventListView::keyPressEvent(QKeyEvent* event) {
    const int before = HighlightedRow();
    // The base class must run between the two readings, or no move would show.
    QTreeWidget::keyPressEvent(event);
    const int after = HighlightedRow();
    if (after != before) emit highlightMovedByKey(after);
}
