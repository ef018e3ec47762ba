// QPA mouse handling sends clicks through the window, as the platform would, so
// that a mouse grab and focus-on-click work as for an operator.
#define QTEST_QPA_MOUSE_HANDLING
#include "tests/ui/WindowFixture.h"

#include "ui/ControlIds.h"

#include <QApplication>
#include <QTest>

namespace {
// Tag (14) + time stamp (13) + " - " (3).
constexpr int kPrefixLength = 30;
}  // namespace

// Cuts by position rather than searching for the separator, so a message that itself holds " - "
// stays whole; a line of 30 characters or fewer gives an empty text.
QString MessageOf(const QString& line) {
    return line.mid(kPrefixLength);
}

// The old working directory is saved in the initializer list, before the body changes it, so that
// the destructor can go back.
WindowFixture::WindowFixture() : previousDirectory(std::filesystem::current_path()) {
    std::filesystem::current_path(startup.Path());
    // statistics is declared before eventTable and so destroyed after it: the pointer stays valid
    // as long as the table lives.
    eventTable.SetRunObserver(&statistics);
}

WindowFixture::~WindowFixture() {
    window.reset();
    // As at the program's end: no event reaches the table once it starts to go.
    client.DisconnectFromServer();
    // Leaves the scratch directory while startup still exists; members are destroyed only after
    // this body.
    std::filesystem::current_path(previousDirectory);
}

ZelvaneDlg& WindowFixture::Open() {
    // On a second call the new window is constructed before the assignment destroys the old one.
    window =
        std::make_unique<ZelvaneDlg>(eventTable, client, commandProcessor, statistics, dialogs);
    window->show();
    QApplication::setActiveWindow(window.get());
    if (!QTest::qWaitForWindowActive(window.get())) qWarning("the window did not become active");
    return *window;
}

void WindowFixture::CloseAndDestroy() {
    // The result of close() is not looked at: the window is destroyed even if it refuses. Open()
    // must run again before the window is used.
    window->close();
    window.reset();
}

QTreeWidget* WindowFixture::EventList() const {
    // The cast is unchecked, here and in the accessors below: the id must belong to a control of
    // that type, and the window must be open.
    return static_cast<QTreeWidget*>(window->Control(ControlId::EventList));
}
QListWidget* WindowFixture::ResponseList() const {
    return static_cast<QListWidget*>(window->Control(ControlId::ResponseList));
}
QTreeView* WindowFixture::MessageList() const {
    return static_cast<QTreeView*>(window->Control(ControlId::MessageList));
}
QLineEdit* WindowFixture::Field(int id) const {
    return static_cast<QLineEdit*>(window->Control(id));
}
QPushButton* WindowFixture::Button(int id) const {
    return static_cast<QPushButton*>(window->Control(id));
}

QStringList WindowFixture::Messages() const {
    QStringList lines;
    const QAbstractItemModel* rows = MessageList()->model();
    for (int i = 0; i < rows->rowCount(); ++i) lines.append(rows->index(i, 0).data().toString());
    return lines;
}

int WindowFixture::MessageCount() const {
    return MessageList()->model()->rowCount();
}

bool WindowFixture::HasMessage(const QString& message) const {
    for (const QString& line : Messages())
        if (MessageOf(line) == message) return true;
    return false;
}

QStringList WindowFixture::Row(int row) const {
    const QTreeWidgetItem* item = EventList()->topLevelItem(row);
    // A row out of range gives a null item, and so an empty list.
    if (!item) return {};
    return {item->text(0), item->text(1), item->text(2)};
}

QStringList WindowFixture::ResponseItems() const {
    QStringList items;
    for (int i = 0; i < ResponseList()->count(); ++i) items.append(ResponseList()->item(i)->text());
    return items;
}

void WindowFixture::Click(QWidget* widget, QPoint position) {
    // With the default, null position QTest clicks the middle of the widget.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, position);
}

void WindowFixture::ClickEventRow(int row) {
    QTreeWidget* list = EventList();
    const QRect area = list->visualItemRect(list->topLevelItem(row));
    // visualItemRect is in viewport coordinates, so the viewport gets the click, not the list.
    Click(list->viewport(), area.center());
}

void WindowFixture::ClickBelowEventRows() {
    QTreeWidget* list = EventList();
    // Five pixels above the bottom edge: in a viewport 200 high, y is 195. This misses the rows
    // only while they leave that strip free.
    Click(list->viewport(), QPoint(20, list->viewport()->height() - 5));
}

void WindowFixture::ClickResponse(int index) {
    QListWidget* list = ResponseList();
    Click(list->viewport(), list->visualItemRect(list->item(index)).center());
}

void WindowFixture::Type(const QString& text) {
    // Keys go to whichever widget has the focus, so click or FocusField first.
    QTest::keyClicks(QApplication::focusWidget(), text);
}

void WindowFixture::Key(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
}

void WindowFixture::FocusField(int id) {
    QLineEdit* field = Field(id);
    Click(field);
    // Selected after the click, which would drop a selection; text typed next replaces the old.
    field->selectAll();
}
