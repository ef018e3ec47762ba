// MessageListView is the message list control: a report view of one column,
// "Message", over a MessageListModel, its rows drawn by a MessageLineDelegate.
// The column keeps at least MinimumColumnWidth pixels (less in a window shrunk to
// fit its screen) and grows to the list's
// width, so a press anywhere on a row's line lands on that row. Several lines
// can be selected (Shift and Ctrl with the mouse or the arrow keys, dragging,
// Ctrl+A); a Ctrl+click adds its line and never takes the highlight off it. Ctrl+C and the
// context menu's "Copy" put the selected lines on the clipboard, oldest first and
// one per text line, as the log file has them; a line's tooltip is its whole text.
// Rows come and go at both ends all the time, so:
// - the list never scrolls by itself: not after a press to the row pressed
//   (which moves down as lines arrive), and when the current row is pushed out
//   at the bottom the list simply has no current row;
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
    // The column's least width, MinimumColumnWidth unless a window shrunk to fit
    // its screen gives a smaller one.
    void SetMinimumColumnWidth(int pixels);
    // Puts lines (oldest first) on top of the list (MessageListModel::AddLines)
    // and lays the rows out at once, rather than in a later pass of the event loop.
    void AddLines(const std::vector<std::wstring>& lines);
    // The selected lines, oldest first, each ended by a line break; empty text
    // when no line is selected.
    QString SelectedText() const;
    // Puts SelectedText on the clipboard; nothing when no line is selected.
    void CopySelection() const;

  protected:
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    bool viewportEvent(QEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void FitColumn();

    MessageListModel* rows;
    int minimumColumnWidth = MinimumColumnWidth;
};
