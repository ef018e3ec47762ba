// MessageListView is the message list control: a report view of one column,
// "Message", over a MessageListModel, its rows drawn by a MessageLineDelegate.
// The column keeps at least MinimumColumnWidth pixels and grows to the list's
// width. Clicks take whole row lines (RowLineClicks). Rows come and go at both
// ends all the time, so:
// - the list never scrolls by itself: when the current row is pushed out at the
//   bottom the list simply has no current row;
// - the header, whose one section does not change, is not repainted for them
//   (the column follows the width of the list by itself, not by the header's
//   stretching of its last section).
//
// Owns its model, delegate and header (as their parent). Parent-owned like every
// control; user-interface thread only.
#pragma once

#include <QTreeView>

#include <string>
#include <vector>

class MessageListModel;

class MessageListView : public QTreeView {
    Q_OBJECT

  public:
    static constexpr int MinimumColumnWidth = 800;

    explicit MessageListView(QWidget* parent);

    MessageListModel& Rows() const { return *rows; }
    // Puts lines (oldest first) on top of the list (MessageListModel::AddLines)
    // and lays the rows out at once, rather than in a later pass of the event loop.
    void AddLines(const std::vector<std::wstring>& lines);

  protected:
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    bool viewportEvent(QEvent* event) override;

  private:
    void FitColumn();

    MessageListModel* rows;
};
