/*
 * The newest line may sit in any slot of the ring, so all reading and writing of a row goes
 * through Slot. A batch is written into the slots just before the newest line, and newest then
 * moves back to the batch's last line. Each change of count stands between the begin and end calls
 * that attached views rely on.
 */
#include "ui/MessageListModel.h"

#include <algorithm>

MessageListModel::MessageListModel(QObject* parent) : QAbstractListModel(parent) {}

void MessageListModel::AddLines(const std::vector<std::wstring>& lines) {
    const int arriving = static_cast<int>(lines.size());
    const int shown = std::min(arriving, Capacity);
    if (shown == 0) return;
    // Lines that would be pushed out within this batch are never shown.
    const int overflow = count + shown - Capacity;
    // The removal comes first so that count never passes Capacity, where two rows would share a
    // slot. With 98 rows and 5 arriving, overflow is 3: rows 95 to 97 go, and the list ends at
    // 100.
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), count - overflow, count - 1);
        count -= overflow;
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, shown - 1);
    // Adding Capacity keeps the dividend from going negative: from slot 0, 3 new lines give 97,
    // and the former row 0 becomes row 3.
    newest = (newest - shown + Capacity) % Capacity;
    for (int row = 0; row < shown; ++row)
        rows[Slot(row)] = QString::fromStdWString(lines[arriving - 1 - row]);
    count += shown;
    endInsertRows();
}

void MessageListModel::Clear() {
    if (count == 0) return;
    beginResetModel();
    for (int row = 0; row < count; ++row) rows[Slot(row)].clear();
    count = 0;
    endResetModel();
}

QString MessageListModel::Line(int row) const {
    return row >= 0 && row < count ? rows[Slot(row)] : QString();
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    // A line's tooltip is the whole line, for lines wider than the list.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    if (!index.isValid() || index.row() >= count) return {};
    return rows[Slot(index.row())];
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section != 0 || orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QStringLiteral("Message");
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
