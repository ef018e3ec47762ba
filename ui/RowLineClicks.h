// RowLineClicks makes a report-view list (a QTreeView used as a list of rows)
// take the left mouse button by whole row lines, as the operator sees them:
// - a press anywhere on a row's line, also right of the last column, selects
//   that row and makes it the current row, without scrolling;
// - the Control key changes nothing of that: a Ctrl+click selects like a click and
//   never removes the highlight from the row it lands on;
// - dragging with the button held does not move the highlight.
// Presses below the rows, and every other event, are left to the view. A release
// is never handled here, so the view's owner can act on it (RowAt gives the row).
//
// Installs itself as an event filter on the view's viewport and is owned by the
// view. User-interface thread only.
#pragma once

#include <QModelIndex>
#include <QObject>

class QTreeView;

class RowLineClicks : public QObject {
    Q_OBJECT

  public:
    explicit RowLineClicks(QTreeView& view);

    // The first column's index of the row whose line holds position (viewport
    // coordinates), or an invalid index when no row is there.
    static QModelIndex RowAt(const QTreeView& view, QPoint position);
    // Selects row alone and makes it the view's current row, without scrolling.
    static void SelectInPlace(QTreeView& view, const QModelIndex& row);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTreeView& view;
    QObject* const viewport;  // the view's, which it keeps for its life
};
