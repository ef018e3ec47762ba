#include "ui/MessageListView.h"

#include "ui/MessageLineDelegate.h"
#include "ui/MessageListModel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <functional>

namespace {

// The header of a list whose rows change all the time. The view lays its header
// out again after every change of the rows, and Qt's header repaints itself each
// time (twice, as it turns out), although its one section stays as it was. This
// header brings its sections up to date without the repaint; resizing a section
// or changing its caption repaints it as usual.
class SteadyHeader : public QHeaderView {
  public:
    explicit SteadyHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

    void doItemsLayout() override {
        initializeSections();
        updateGeometries();
    }
};

}  // namespace

MessageListView::MessageListView(QWidget* parent)
    : QTreeView(parent), rows(new MessageListModel(this)) {
    setHeader(new SteadyHeader(this));
    // The column's caption is left-aligned, as in the event list.
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header()->setSectionsMovable(false);
    setModel(rows);
    setItemDelegate(new MessageLineDelegate(this));
    // Log lines are plain Latin text: laying them out without kerning and
    // ligatures costs half as much, and looks the same.
    QFont plain = font();
    plain.setStyleStrategy(QFont::PreferNoShaping);
    setFont(plain);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnWidth(0, MinimumColumnWidth);
}

void MessageListView::AddLines(const std::vector<std::wstring>& lines) {
    rows->AddLines(lines);
    executeDelayedItemsLayout();
}

void MessageListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // Left alone, the view would move the current row to a neighbour of the
    // removed ones and scroll to it.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() >= start && current.row() <= end)
        selectionModel()->clearCurrentIndex();
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

bool MessageListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) FitColumn();
    return QTreeView::viewportEvent(event);
}

void MessageListView::FitColumn() {
    // Set here rather than by the header's stretching of its last section, which
    // repaints the header after every change of the rows.
    setColumnWidth(0, std::max(minimumColumnWidth, viewport()->width()));
}

void MessageListView::SetMinimumColumnWidth(int pixels) {
    minimumColumnWidth = pixels;
    FitColumn();
}

QItemSelectionModel::SelectionFlags MessageListView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    QItemSelectionModel::SelectionFlags command = QTreeView::selectionCommand(index, event);
    // A Ctrl+click adds its line; it never takes the highlight off the line.
    const bool press = event && (event->type() == QEvent::MouseButtonPress ||
                                 event->type() == QEvent::MouseButtonDblClick);
    if (press && command.testFlag(QItemSelectionModel::Toggle))
        command = (command & ~QItemSelectionModel::Toggle) | QItemSelectionModel::Select;
    return command;
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
    // The view would scroll to the pressed row a moment after the press, by then
    // pushed down by newer lines; a press selects where it lands and no more.
    const bool autoScroll = hasAutoScroll();
    setAutoScroll(false);
    QTreeView::mousePressEvent(event);
    setAutoScroll(autoScroll);
}

QString MessageListView::SelectedText() const {
    QList<int> selected;
    for (const QModelIndex& index : selectionModel()->selectedRows()) selected.append(index.row());
    // The oldest line is the lowest row.
    std::sort(selected.begin(), selected.end(), std::greater<int>());
    QString text;
    for (const int row : selected) {
        text += rows->Line(row);
        text += QLatin1Char('\n');
    }
    return text;
}

void MessageListView::CopySelection() const {
    const QString text = SelectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, &MessageListView::CopySelection);
    copy->setEnabled(selectionModel()->hasSelection());
    menu.exec(event->globalPos());
    event->accept();
}
