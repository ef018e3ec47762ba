// EventListView is the event list control: a report view whose rows stand for
// the events of the table (string, ID, TTL), one selected at most. Clicks take
// whole row lines (RowLineClicks). A key that moves the highlight (the arrows,
// Home, End, the page keys, typing the start of an event string) is reported
// after the list has moved it, so that the window can make the highlighted event
// its current one; mouse clicks are left to the window's own handling.
//
// Parent-owned like every control; user-interface thread only.
#pragma once

#include <QTreeWidget>

class EventListView : public QTreeWidget {
    Q_OBJECT

  public:
    explicit EventListView(QWidget* parent);

    // The selected row, or -1 when no row is highlighted.
    int HighlightedRow() const;
    // Highlights row and makes it the list's current row, without scrolling to it.
    void HighlightRow(int row);

  signals:
    // A key has moved the highlight to row (-1: a key took it off every row).
    void highlightMovedByKey(int row);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};
