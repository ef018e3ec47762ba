// The event editing panel: event list, property fields and response buttons,
// driven by real mouse clicks and key presses.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/ZelvaneDlg.h"

#include "tests/ui/WindowFixture.h"
#include "ui/ControlIds.h"
#include "ui/ElidedItemTips.h"

#include "logging/LogFile.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <fstream>

using namespace ControlId;

namespace {

// The getters report their text through the reference and return an int, which is dropped here, so
// a getter that writes nothing shows up as an empty string. Taking a pointer to member lets one
// helper read the ID, the TTL or the event string.
std::wstring Stored(int (EventProcessor::*getter)(int, std::wstring&) const,
                    const EventProcessor& table, int index) {
    std::wstring value;
    (table.*getter)(index, value);
    return value;
}

// Replaces the field's text by typing, as the operator does.
void TypeInto(WindowFixture& fixture, int fieldId, const QString& text) {
    // Key and Type are given no widget, so the focus has to be on the field first. Ctrl+A and
    // Delete empty it before typing, so an empty text leaves the field blank. Nothing is committed
    // here: the caller does that with Tab, Return or a click elsewhere.
    fixture.FocusField(fieldId);
    fixture.Key(Qt::Key_A, Qt::ControlModifier);
    fixture.Key(Qt::Key_Delete);
    fixture.Type(text);
}

// A point on row's line in list's viewport, at x (negative: from the right edge).
QPoint OnRowLine(const QTreeView& list, int row, int x) {
    // Only the height of the line comes from column 0's rectangle; x is free to lie outside that
    // column. In a viewport 300 wide, x = -1 gives 299, the last pixel, and x = 1 stays 1.
    const QRect line = list.visualRect(list.model()->index(row, 0));
    const int width = list.viewport()->width();
    return QPoint(x >= 0 ? x : width + x, line.center().y());
}

// Item views take their mouse events on the viewport, and the points from OnRowLine are in
// viewport coordinates, so the click goes there and not to the list itself.
void ClickWith(QTreeView& list, QPoint position, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, position);
}

// The rows of list that are selected.
QList<int> SelectedRows(const QTreeView& list) {
    // selectedRows() gives one index per fully selected row, not one per column. Comparing the
    // result with a one-element list therefore checks both which row is selected and that no other
    // is.
    QList<int> rows;
    for (const QModelIndex& index : list.selectionModel()->selectedRows()) rows.append(index.row());
    return rows;
}

// Three events with IDs 10, 11, 12; the last is current.
void PrepareThreeEvents(WindowFixture& fixture) {
    fixture.Open();
    // The events go straight into the table, past the panel's buttons, and the rebuild then brings
    // them into the list. Row n holds ID 10 + n, so an ID tells which event a row or field shows.
    for (const wchar_t* id : {L"10", L"11", L"12"}) fixture.eventTable.AddEvent(L"Event", id, L"");
    fixture.Window().RebuildEventList();
}

}  // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name. Every test builds its own WindowFixture, so none depends on
// the order of the slots. A failed check returns from its test at once, so later lines may rely on
// earlier checks.
class EventPanelTest : public QObject {
    Q_OBJECT

  private slots:
    void addEventTwiceMakesTheSecondCurrentAndVisible();
    void clickBelowTheRowsClearsTheCurrentEvent();
    void refusedValueStaysInFieldOnly_data();
    void refusedValueStaysInFieldOnly();
    void emptyIdIsAny();
    void longEventStringIsStoredCutButShownWhole();
    void returnInEventIdCommitsAndKeepsTheFocus();
    void fieldCommitReachesTheEventCurrentWhileTyping();
    void removingTheLastRowAndTheOnlyRow();
    void removingTheLastResponseAndTheOnlyResponse();
    void keyboardMoveOfTheHighlightMakesThatEventCurrent();
    void removeEventAfterAKeyboardMoveRemovesTheHighlightedEvent();
    void fieldEditAfterAKeyboardMoveReachesTheHighlightedEvent();
    void keyboardMovesStartFromTheRowSelectedAtStartUp();
    void loadingAnEmptyConfigurationLeavesNoCurrentEvent();
    void clickAnywhereOnARowLineSelectsThatRow_data();
    void clickAnywhereOnARowLineSelectsThatRow();
    void ctrlClickNeverRemovesTheHighlight_data();
    void ctrlClickNeverRemovesTheHighlight();
    void textsTooLongForTheirListShowWholeInATooltip();
};

// Adds 20 rows and then two more, so the new events have the indexes 20 and 21. The last one must
// be current, selected, scrolled into view and shown in the fields.
void EventPanelTest::addEventTwiceMakesTheSecondCurrentAndVisible() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // Enough rows first that a new row at the end has to be scrolled to.
    for (int i = 0; i < 20; ++i) fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddEventButton));

    QCOMPARE(fixture.EventList()->topLevelItemCount(), 22);
    QCOMPARE(fixture.Row(20), (QStringList{"Default Event String", "", ""}));
    QCOMPARE(fixture.Row(21), (QStringList{"Default Event String", "", ""}));
    QCOMPARE(window.CurrentEvent(), 21);
    QTreeWidgetItem* last = fixture.EventList()->topLevelItem(21);
    QVERIFY(last->isSelected());
    // The whole rectangle has to lie inside the viewport, so a last row that is only partly
    // scrolled in fails too.
    QVERIFY(fixture.EventList()->viewport()->rect().contains(
        fixture.EventList()->visualItemRect(last)));
    QCOMPARE(fixture.Field(EventStringField)->text(), QStringLiteral("Default Event String"));
    QCOMPARE(fixture.Field(EventIDField)->text(), QString());
    // A new event has no responses, which is why Add Response is enabled below while Remove
    // Response is not.
    QCOMPARE(fixture.ResponseList()->count(), 0);
    QVERIFY(fixture.Button(RemoveEventButton)->isEnabled());
    QVERIFY(fixture.Button(AddResponseButton)->isEnabled());
    QVERIFY(!fixture.Button(RemoveResponseButton)->isEnabled());
}

void EventPanelTest::clickBelowTheRowsClearsTheCurrentEvent() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // The event gets a response first, so that clearing the current event has both field texts and
    // a response row to take away.
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddResponseButton));
    fixture.ClickBelowEventRows();

    QCOMPARE(window.CurrentEvent(), -1);
    // With no current event the fields must be empty as well as disabled; otherwise the old
    // event's values would still seem to apply.
    for (const int field : {EventStringField, EventIDField, TTLValueField}) {
        QCOMPARE(fixture.Field(field)->text(), QString());
        QVERIFY(!fixture.Field(field)->isEnabled());
    }
    QCOMPARE(fixture.ResponseList()->count(), 0);
    QVERIFY(!fixture.ResponseList()->isEnabled());
    QVERIFY(!fixture.Button(RemoveEventButton)->isEnabled());
    QVERIFY(!fixture.Button(AddResponseButton)->isEnabled());
    QVERIFY(!fixture.Button(RemoveResponseButton)->isEnabled());
    // Add Event needs no current event, so it is the one event or response button that stays
    // usable in this state.
    QVERIFY(fixture.Button(AddEventButton)->isEnabled());
    QVERIFY(fixture.EventList()->selectedItems().isEmpty());
}

void EventPanelTest::refusedValueStaysInFieldOnly_data() {
    // fieldId is the control to type into and column is the place of the same value in the event
    // list: 1 for the ID, 2 for the TTL.
    QTest::addColumn<int>("fieldId");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("message");
    // The control ID is converted to int because a value streamed into a row must have the exact
    // type its column was declared with.
    QTest::newRow("ID abc") << int(EventIDField) << 1 << "abc"
                            << "EventProcessor::SetEventID() - Error, the event ID(abc) must be "
                               "a numeric value";
    QTest::newRow("TTL 70000") << int(TTLValueField) << 2 << "70000"
                               << "EventProcessor::SetEventTTL() - Error, unable to set event "
                                  "TTL(70000), the value is out of range(0..65535)";
}

void EventPanelTest::refusedValueStaysInFieldOnly() {
    QFETCH(int, fieldId);
    QFETCH(int, column);
    QFETCH(QString, refused);
    QFETCH(QString, message);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    // A valid 12 is committed first. The refused text then has a stored value to fail to replace,
    // and a 12 found later proves that the old value survived.
    TypeInto(fixture, fieldId, "12");
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(fixture.Row(0).at(column), QStringLiteral("12"));

    TypeInto(fixture, fieldId, refused);
    fixture.Key(Qt::Key_Tab);
    // The message may reach the list a little after the key press, so the check is repeated until
    // it is there or the time runs out.
    QTRY_VERIFY(fixture.HasMessage(message));
    // Messages() starts with the newest line, so the first entry is the error just caused.
    QVERIFY(fixture.Messages().constFirst().startsWith(QStringLiteral("-*  ERROR  *- ")));
    // After the refusal the two sides differ on purpose: the field keeps what the operator typed,
    // so it can be corrected, while the row and the table keep 12.
    QCOMPARE(fixture.Field(fieldId)->text(), refused);
    QCOMPARE(fixture.Row(0).at(column), QStringLiteral("12"));
    // Both getters have the same signature, so the field ID alone decides which stored value is
    // read back.
    const auto getter =
        fieldId == EventIDField ? &EventProcessor::GetEventID : &EventProcessor::GetEventTTL;
    QCOMPARE(Stored(getter, fixture.eventTable, 0), std::wstring(L"12"));

    // A click on the row shows the stored value again.
    fixture.ClickEventRow(0);
    // Row 0 was current before the click as well, so the fields must be refilled even when the
    // current event does not change.
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(fixture.Field(fieldId)->text(), QStringLiteral("12"));
}

void EventPanelTest::emptyIdIsAny() {
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    // A new event's ID is empty anyway. Storing 7 first makes sure that the empty text really
    // replaces a value.
    TypeInto(fixture, EventIDField, "7");
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(fixture.Row(0).at(1), QStringLiteral("7"));
    TypeInto(fixture, EventIDField, "");
    fixture.Key(Qt::Key_Tab);
    // Empty text is accepted as an ID, unlike "abc", which is refused as not numeric; both the row
    // and the table lose the 7.
    QCOMPARE(fixture.Row(0).at(1), QString());
    QCOMPARE(Stored(&EventProcessor::GetEventID, fixture.eventTable, 0), std::wstring());
}

void EventPanelTest::longEventStringIsStoredCutButShownWhole() {
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    QString typed;
    // The letters run from a to z and start again, so a cut at the wrong place changes the
    // compared text. Of the 200 characters the first 127 are stored, the last of them at index
    // 126: 126 % 26 is 22, a 'w'.
    for (int i = 0; i < 200; ++i) typed.append(QChar('a' + i % 26));
    TypeInto(fixture, EventStringField, typed);
    fixture.Key(Qt::Key_Tab);

    // The row shows the text as typed, all 200 characters, while the table holds only the first
    // 127.
    QCOMPARE(fixture.Row(0).at(0), typed);
    QCOMPARE(Stored(&EventProcessor::GetEventString, fixture.eventTable, 0),
             typed.left(127).toStdWString());
    fixture.ClickEventRow(0);
    // The click fills the field from the table, so it now shows the cut text. The row is not
    // rewritten by the click and keeps the long one.
    QCOMPARE(fixture.Field(EventStringField)->text(), typed.left(127));
    QCOMPARE(fixture.Row(0).at(0), typed);
}

void EventPanelTest::returnInEventIdCommitsAndKeepsTheFocus() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    TypeInto(fixture, EventIDField, "42");
    fixture.Key(Qt::Key_Return);

    // Return alone must store the value: the focus never leaves the field, so the commit cannot
    // come from losing it.
    QCOMPARE(Stored(&EventProcessor::GetEventID, fixture.eventTable, 0), std::wstring(L"42"));
    QCOMPARE(fixture.Row(0).at(1), QStringLiteral("42"));
    QCOMPARE(QApplication::focusWidget(), fixture.Field(EventIDField));
    QVERIFY(window.isVisible());
    // The caret is still there: typing goes on in the same field.
    fixture.Type("3");
    // Had the commit selected the field's text, the 3 would have replaced it and left "3". "423"
    // shows that the caret stayed at the end.
    QCOMPARE(fixture.Field(EventIDField)->text(), QStringLiteral("423"));
}

void EventPanelTest::fieldCommitReachesTheEventCurrentWhileTyping() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddEventButton));
    // Event 1, the second one added, is current here. No Tab follows, so the text is still
    // uncommitted when the next click lands.
    TypeInto(fixture, EventStringField, "Lever Press");
    // The field loses the focus when the button goes down on row 0.
    fixture.ClickEventRow(0);
    // The commit has to use the event that was current during typing, and so must happen before
    // the click switches to row 0. In the other order "Lever Press" would end up in event 0.
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(Stored(&EventProcessor::GetEventString, fixture.eventTable, 1),
             std::wstring(L"Lever Press"));
    QCOMPARE(fixture.Row(1).at(0), QStringLiteral("Lever Press"));
    QCOMPARE(fixture.Field(EventStringField)->text(), QStringLiteral("Default Event String"));
}

void EventPanelTest::removingTheLastRowAndTheOnlyRow() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddEventButton));
    // The second event is current after the two additions, so it gets ID 2 first, and the click on
    // row 0 then leads to ID 1. The IDs tell later which event is left.
    TypeInto(fixture, EventIDField, "2");
    fixture.Key(Qt::Key_Tab);
    fixture.ClickEventRow(0);
    TypeInto(fixture, EventIDField, "1");
    fixture.Key(Qt::Key_Tab);

    fixture.ClickEventRow(1);
    fixture.Click(fixture.Button(RemoveEventButton));
    // Index 1 no longer exists once the last of two rows is gone, so the current event moves back
    // to the new last row, 0.
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 1);
    QCOMPARE(fixture.eventTable.GetEventCount(), 1);
    QVERIFY(fixture.EventList()->topLevelItem(0)->isSelected());
    QCOMPARE(fixture.Field(EventIDField)->text(), QStringLiteral("1"));

    // With one event left the button is still enabled and keeps the focus, so the operator can
    // press it again.
    QCOMPARE(QApplication::focusWidget(), fixture.Button(RemoveEventButton));
    fixture.Click(fixture.Button(RemoveEventButton));
    QCOMPARE(window.CurrentEvent(), -1);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 0);
    QCOMPARE(fixture.eventTable.GetEventCount(), 0);
    QVERIFY(!fixture.Button(RemoveEventButton)->isEnabled());
    QCOMPARE(fixture.Field(EventIDField)->text(), QString());
    // The disabled button passes the focus to the event list, not on to the
    // message list.
    QCOMPARE(QApplication::focusWidget(), fixture.EventList());
}

void EventPanelTest::removingTheLastResponseAndTheOnlyResponse() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddResponseButton));
    fixture.Click(fixture.Button(AddResponseButton));
    QCOMPARE(fixture.ResponseItems(), (QStringList{"New Event Response", "New Event Response"}));
    // Each new response becomes the current one, so after two additions the index is 1 and Remove
    // Response acts on the second.
    QCOMPARE(window.CurrentResponse(), 1);
    QCOMPARE(fixture.ResponseList()->currentRow(), 1);
    QVERIFY(fixture.Button(RemoveResponseButton)->isEnabled());

    fixture.Click(fixture.Button(RemoveResponseButton));
    QCOMPARE(window.CurrentResponse(), 0);
    QCOMPARE(fixture.ResponseList()->count(), 1);
    QVERIFY(fixture.ResponseList()->item(0)->isSelected());
    QVERIFY(fixture.Button(RemoveResponseButton)->isEnabled());
    // Starting from -1, a value that is never written by the call cannot pass for a real count.
    // The check shows that the response left the table and not just the list.
    int count = -1;
    fixture.eventTable.GetResponseCount(0, count);
    QCOMPARE(count, 1);

    fixture.Click(fixture.Button(RemoveResponseButton));
    QCOMPARE(window.CurrentResponse(), -1);
    QCOMPARE(fixture.ResponseList()->count(), 0);
    QVERIFY(!fixture.Button(RemoveResponseButton)->isEnabled());
    fixture.eventTable.GetResponseCount(0, count);
    QCOMPARE(count, 0);
}

void EventPanelTest::keyboardMoveOfTheHighlightMakesThatEventCurrent() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    for (int i = 0; i < 3; ++i) fixture.Click(fixture.Button(AddEventButton));
    // The third event is current after the additions, so this text goes to event 2 and marks it
    // among the default strings.
    TypeInto(fixture, EventStringField, "Third");
    fixture.Key(Qt::Key_Tab);
    // This response goes directly into the table while event 2 is current, without the panel's
    // button. It has to appear in the response list once the arrows come back to event 2.
    fixture.eventTable.AddResponse(2, L"Beep");
    fixture.ClickEventRow(0);
    QCOMPARE(window.CurrentEvent(), 0);

    // The click gave the list the focus; the arrows move the highlight and the
    // panel follows it, as it follows a click.
    QCOMPARE(QApplication::focusWidget(), fixture.EventList());
    fixture.Key(Qt::Key_Down);
    fixture.Key(Qt::Key_Down);
    // Two steps down from row 0 end on row 2, and the highlight, the current event, the field and
    // the responses must all agree on it.
    QCOMPARE(SelectedRows(*fixture.EventList()), QList<int>{2});
    QCOMPARE(window.CurrentEvent(), 2);
    QCOMPARE(fixture.Field(EventStringField)->text(), QStringLiteral("Third"));
    QCOMPARE(fixture.ResponseItems(), QStringList{"Beep"});
    QVERIFY(fixture.Button(RemoveResponseButton)->isEnabled());

    fixture.Key(Qt::Key_Home);
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(fixture.Field(EventStringField)->text(), QStringLiteral("Default Event String"));
    // Event 0 has no responses, so moving back to it must take "Beep" out of the list again.
    QCOMPARE(fixture.ResponseList()->count(), 0);
}

void EventPanelTest::removeEventAfterAKeyboardMoveRemovesTheHighlightedEvent() {
    WindowFixture fixture;
    PrepareThreeEvents(fixture);
    ZelvaneDlg& window = fixture.Window();
    // The click makes event 1 current and the Up key moves on to row 0. If the panel followed
    // clicks only, the removal would take ID 11 and leave 10 and 12.
    fixture.ClickEventRow(1);
    fixture.Key(Qt::Key_Up);
    QCOMPARE(SelectedRows(*fixture.EventList()), QList<int>{0});

    fixture.Click(fixture.Button(RemoveEventButton));
    // ID 10 is the one that must go. The table and the rows are both checked, so that the two
    // cannot drift apart.
    QCOMPARE(fixture.eventTable.GetEventCount(), 2);
    QCOMPARE(Stored(&EventProcessor::GetEventID, fixture.eventTable, 0), std::wstring(L"11"));
    QCOMPARE(Stored(&EventProcessor::GetEventID, fixture.eventTable, 1), std::wstring(L"12"));
    QCOMPARE(fixture.Row(0).at(1), QStringLiteral("11"));
    QCOMPARE(fixture.Row(1).at(1), QStringLiteral("12"));
    // The event that moved into the removed place is current and highlighted.
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(SelectedRows(*fixture.EventList()), QList<int>{0});
    QCOMPARE(fixture.Field(EventIDField)->text(), QStringLiteral("11"));
}

void EventPanelTest::fieldEditAfterAKeyboardMoveReachesTheHighlightedEvent() {
    WindowFixture fixture;
    PrepareThreeEvents(fixture);
    fixture.ClickEventRow(1);
    fixture.Key(Qt::Key_Up);
    // Tab leads from the list to Event String, whose text is then selected.
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), fixture.Field(EventStringField));
    // Nothing is cleared by hand: the typed text replaces the selected "Event". Without that
    // selection the result would hold both texts.
    fixture.Type("Lever Press");
    fixture.Key(Qt::Key_Tab);

    QCOMPARE(Stored(&EventProcessor::GetEventString, fixture.eventTable, 0),
             std::wstring(L"Lever Press"));
    QCOMPARE(fixture.Row(0).at(0), QStringLiteral("Lever Press"));
    // Event 1 was the last one clicked, so it is where the edit would land if the key press had
    // not changed the current event.
    QCOMPARE(Stored(&EventProcessor::GetEventString, fixture.eventTable, 1),
             std::wstring(L"Event"));
    QCOMPARE(fixture.Row(1).at(0), QStringLiteral("Event"));
}

void EventPanelTest::keyboardMovesStartFromTheRowSelectedAtStartUp() {
    WindowFixture fixture;
    // The configuration must exist before Open, which loads it. The unnamed stream is destroyed at
    // the end of the statement, so the file is written and closed by then.
    std::ofstream(fixture.File("LastZelvane.cfg"))
        << "-AddEvent A 1 1\r\n-AddEvent B 2 2\r\n-AddEvent C 3 3\r\n";
    ZelvaneDlg& window = fixture.Open();
    QTreeWidget& events = *fixture.EventList();
    QCOMPARE(window.CurrentEvent(), 2);
    // One row stands out: the last one is selected and is the list's current row.
    QCOMPARE(SelectedRows(events), QList<int>{2});
    QCOMPARE(events.currentIndex().row(), 2);

    // The focus is set directly because a click would itself choose a current row and hide whether
    // start-up had set one.
    events.setFocus();
    fixture.Key(Qt::Key_Up);
    // Up must go from row 2 to row 1. Selection and current row are separate in Qt, and the arrow
    // keys start from the current row, so selecting the last row alone would not be enough.
    QCOMPARE(SelectedRows(events), QList<int>{1});
    QCOMPARE(window.CurrentEvent(), 1);
    QCOMPARE(fixture.Field(EventStringField)->text(), QStringLiteral("B"));
}

void EventPanelTest::loadingAnEmptyConfigurationLeavesNoCurrentEvent() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // An event is added first, so that the load has a current event, filled fields and a row to
    // clear.
    fixture.Click(fixture.Button(AddEventButton));
    const auto file = fixture.File("empty.cfg");
    std::ofstream(file) << "# nothing here\n";
    // The answer for the file dialog has to be queued before the click that asks for it.
    fixture.dialogs.openAnswers.append(QString::fromStdString(file.string()));
    fixture.Click(fixture.Button(OpenFileButton));
    QCOMPARE(window.CurrentEvent(), -1);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 0);
    QVERIFY(!fixture.Field(EventStringField)->isEnabled());
    QVERIFY(!fixture.Button(RemoveEventButton)->isEnabled());
}

void EventPanelTest::clickAnywhereOnARowLineSelectsThatRow_data() {
    // Values of x follow OnRowLine: positive from the left edge, negative from the right. They
    // cover both ends of the line, a middle column and the blank part after the last column.
    QTest::addColumn<int>("x");
    QTest::newRow("first pixel") << 1;
    QTest::newRow("in the ID column") << 220;
    QTest::newRow("right of the header's last label") << -40;
    QTest::newRow("last pixel") << -1;
}

void EventPanelTest::clickAnywhereOnARowLineSelectsThatRow() {
    QFETCH(int, x);
    WindowFixture fixture;
    PrepareThreeEvents(fixture);
    ZelvaneDlg& window = fixture.Window();
    QTreeWidget& events = *fixture.EventList();

    // Event 2 is current after the preparation, so a click on row 1 that had no effect would be
    // noticed.
    ClickWith(events, OnRowLine(events, 1, x), Qt::NoModifier);
    QCOMPARE(window.CurrentEvent(), 1);
    QCOMPARE(fixture.Field(EventIDField)->text(), QStringLiteral("11"));
    QCOMPARE(SelectedRows(events), QList<int>{1});
    // The row clicked is also the list's current row: no other row keeps a tint.
    QCOMPARE(events.currentIndex().row(), 1);

    // So does the response list.
    fixture.Click(fixture.Button(AddResponseButton));
    // The second response becomes current, so the click on row 0 below has to change the
    // selection.
    fixture.Click(fixture.Button(AddResponseButton));
    QListWidget& responses = *fixture.ResponseList();
    const QRect first = responses.visualItemRect(responses.item(0));
    const int width = responses.viewport()->width();
    // OnRowLine takes a tree view and the response list is not one, so the same rule for x is
    // applied here by hand.
    fixture.Click(responses.viewport(), QPoint(x >= 0 ? x : width + x, first.center().y()));
    QCOMPARE(window.CurrentResponse(), 0);
    QCOMPARE(responses.currentRow(), 0);

    // The message list takes its clicks by line as well.
    for (int i = 0; i < 3; ++i) LogFile::WriteToLog(LOG_NOTICE, L"a line to click");
    // Logged lines reach the list later, and the window may log lines of its own, so the test
    // waits for at least three. Row 2 must exist before it can be clicked.
    QTRY_VERIFY(fixture.MessageCount() >= 3);
    QTreeView& messages = *fixture.MessageList();
    ClickWith(messages, OnRowLine(messages, 2, x), Qt::NoModifier);
    QCOMPARE(SelectedRows(messages), QList<int>{2});
    QCOMPARE(messages.currentIndex().row(), 2);
}

void EventPanelTest::ctrlClickNeverRemovesTheHighlight_data() {
    QTest::addColumn<int>("x");
    QTest::newRow("on the text") << 5;
    QTest::newRow("at the line's end") << -1;
}

// In Qt's single selection mode, Ctrl+click on the selected row takes the selection away. The
// lists must not do so, or the panel would show an event that no row highlights.
void EventPanelTest::ctrlClickNeverRemovesTheHighlight() {
    QFETCH(int, x);
    WindowFixture fixture;
    PrepareThreeEvents(fixture);
    ZelvaneDlg& window = fixture.Window();
    QTreeWidget& events = *fixture.EventList();
    ClickWith(events, OnRowLine(events, 1, x), Qt::NoModifier);

    // Ctrl+click on the current row: it stays highlighted and current.
    ClickWith(events, OnRowLine(events, 1, x), Qt::ControlModifier);
    QCOMPARE(SelectedRows(events), QList<int>{1});
    QCOMPARE(window.CurrentEvent(), 1);
    QCOMPARE(fixture.Field(EventIDField)->text(), QStringLiteral("11"));
    // Ctrl+click on another row selects that one alone.
    ClickWith(events, OnRowLine(events, 0, x), Qt::ControlModifier);
    QCOMPARE(SelectedRows(events), QList<int>{0});
    QCOMPARE(window.CurrentEvent(), 0);
    // Row 0 was selected by a Ctrl+click this time, and a second one must not undo it either.
    ClickWith(events, OnRowLine(events, 0, x), Qt::ControlModifier);
    QCOMPARE(SelectedRows(events), QList<int>{0});

    for (int i = 0; i < 2; ++i) LogFile::WriteToLog(LOG_NOTICE, L"a line to click");
    QTRY_VERIFY(fixture.MessageCount() >= 2);
    QTreeView& messages = *fixture.MessageList();
    // The plain click selects row 1, and the Ctrl+click on the same spot must leave it selected,
    // as in the event list.
    ClickWith(messages, OnRowLine(messages, 1, x), Qt::NoModifier);
    ClickWith(messages, OnRowLine(messages, 1, x), Qt::ControlModifier);
    QCOMPARE(SelectedRows(messages), QList<int>{1});
}

void EventPanelTest::textsTooLongForTheirListShowWholeInATooltip() {
    WindowFixture fixture;
    fixture.Open();
    const QString longString = QStringLiteral("Trial start of the long block, ") + QString(60, 'x');
    // The quotes in this text change when it is escaped for HTML, so the comparison below also
    // covers a tooltip that has to escape its text.
    const QString longResponse = QStringLiteral("SetOutput \"a long label\" ") + QString(60, '7');
    fixture.eventTable.AddEvent(longString.toStdWString(), L"", L"");
    fixture.eventTable.AddEvent(L"Short", L"", L"");
    // Both responses belong to event 1, the last one, which is current after the rebuild; the
    // response list shows the current event's responses only.
    fixture.eventTable.AddResponse(1, longResponse.toStdWString());
    fixture.eventTable.AddResponse(1, L"Go");
    fixture.Window().RebuildEventList();

    // One item to ask for a tooltip and the text expected in it. Each list has one entry that is
    // too long and one that fits.
    struct Case {
        QAbstractItemView* list;
        QModelIndex index;
        QString whole;  // empty: shown whole, no tooltip
    };
    QTreeWidget* events = fixture.EventList();
    QListWidget* responses = fixture.ResponseList();
    const Case cases[] = {
        {events, events->model()->index(0, 0), longString},
        {events, events->model()->index(1, 0), QString()},
        {responses, responses->model()->index(0, 0), longResponse},
        {responses, responses->model()->index(1, 0), QString()},
    };
    for (const Case& c : cases) {
        // A tooltip left from the case before could satisfy the visibility check of this one, so
        // it is hidden first.
        QToolTip::hideText();
        // An item's rectangle can reach beyond the viewport; cutting it to the visible part keeps
        // the point on something the mouse could rest on.
        const QPoint at =
            c.list->visualRect(c.index).intersected(c.list->viewport()->rect()).center();
        // Sending the help event directly avoids waiting for the hover delay. It needs the same
        // point twice, in viewport and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, at, c.list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(c.list->viewport(), &help);
        if (c.whole.isEmpty()) {
            // That no tooltip appears cannot be waited for, so the object that supplies the text
            // is asked directly.
            QVERIFY(c.list->findChild<ElidedItemTips*>()->TipAt(at).isEmpty());
            continue;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        // The tooltip holds HTML, so the expected text is escaped before it is looked for.
        QVERIFY2(QToolTip::text().contains(c.whole.toHtmlEscaped()), qPrintable(QToolTip::text()));
    }
    QToolTip::hideText();
}

QTEST_MAIN(EventPanelTest)
#include "EventPanelTest.moc"
