// MessageListModel holds the rows of the message list: the newest log lines, at
// most Capacity of them, the newest in row 0. It keeps them in a fixed ring, so
// taking a batch of lines costs one removal at the bottom and one insertion at
// the top, whatever the batch's size, and no row is ever moved in memory.
//
// One column, headed "Message"; rows are read-only and selectable. A row's
// tooltip (Qt::ToolTipRole) is its whole line, as is its text.
// Owned by its view's parent window; user-interface thread only.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <array>
#include <string>
#include <vector>

class MessageListModel : public QAbstractListModel {
    Q_OBJECT

  public:
    static constexpr int Capacity = 100;

    explicit MessageListModel(QObject* parent = nullptr);

    // Puts lines (oldest first) on top of the list, so that the last of them is in
    // row 0, and drops the oldest rows beyond Capacity.
    void AddLines(const std::vector<std::wstring>& lines);
    // Removes every row.
    void Clear();
    // The text of row (empty for a row that does not exist).
    QString Line(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    // Slot of the ring that holds row (0 = newest).
    int Slot(int row) const { return (newest + row) % Capacity; }

    std::array<QString, Capacity> rows;
    int newest = 0;  // slot of row 0
    int count = 0;
};
