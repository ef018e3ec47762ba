// The event editing panel: event list, property fields and response buttons,
// driven by real mouse clicks and key presses.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/ZelvaneDlg.h"

#include "tests/ui/WindowFixture.h"
#include "ui/ControlIds.h"

#include <QApplication>
#include <QTest>

#include <fstream>

using namespace ControlId;

namespace {

std::wstring Stored(int (EventProcessor::*getter)(int, std::wstring&) const,
                    const EventProcessor& table, int index) {
    std::wstring value;
    (table.*getter)(index, value);
    return value;
}

// Replaces the field's text by typing, as the operator does.
void TypeInto(WindowFixture& fixture, int fieldId, const QString& text) {
    fixture.FocusField(fieldId);
    fixture.Key(Qt::Key_A, Qt::ControlModifier);
    fixture.Key(Qt::Key_Delete);
    fixture.Type(text);
}

}  // namespace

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
    void keyboardMoveOfTheHighlightKeepsTheCurrentEvent();
    void loadingAnEmptyConfigurationLeavesNoCurrentEvent();
};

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
    QVERIFY(fixture.EventList()->viewport()->rect().contains(
        fixture.EventList()->visualItemRect(last)));
    QCOMPARE(fixture.Field(EventStringField)->text(), QStringLiteral("Default Event String"));
    QCOMPARE(fixture.Field(EventIDField)->text(), QString());
    QCOMPARE(fixture.ResponseList()->count(), 0);
    QVERIFY(fixture.Button(RemoveEventButton)->isEnabled());
    QVERIFY(fixture.Button(AddResponseButton)->isEnabled());
    QVERIFY(!fixture.Button(RemoveResponseButton)->isEnabled());
}

void EventPanelTest::clickBelowTheRowsClearsTheCurrentEvent() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddResponseButton));
    fixture.ClickBelowEventRows();

    QCOMPARE(window.CurrentEvent(), -1);
    for (const int field : {EventStringField, EventIDField, TTLValueField}) {
        QCOMPARE(fixture.Field(field)->text(), QString());
        QVERIFY(!fixture.Field(field)->isEnabled());
    }
    QCOMPARE(fixture.ResponseList()->count(), 0);
    QVERIFY(!fixture.ResponseList()->isEnabled());
    QVERIFY(!fixture.Button(RemoveEventButton)->isEnabled());
    QVERIFY(!fixture.Button(AddResponseButton)->isEnabled());
    QVERIFY(!fixture.Button(RemoveResponseButton)->isEnabled());
    QVERIFY(fixture.Button(AddEventButton)->isEnabled());
    QVERIFY(fixture.EventList()->selectedItems().isEmpty());
}

void EventPanelTest::refusedValueStaysInFieldOnly_data() {
    QTest::addColumn<int>("fieldId");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("message");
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
    TypeInto(fixture, fieldId, "12");
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(fixture.Row(0).at(column), QStringLiteral("12"));

    TypeInto(fixture, fieldId, refused);
    fixture.Key(Qt::Key_Tab);
    QTRY_VERIFY(fixture.HasMessage(message));
    QVERIFY(fixture.Messages().constFirst().startsWith(QStringLiteral("-*  ERROR  *- ")));
    QCOMPARE(fixture.Field(fieldId)->text(), refused);
    QCOMPARE(fixture.Row(0).at(column), QStringLiteral("12"));
    const auto getter = fieldId == EventIDField ? &EventProcessor::GetEventID
                                                : &EventProcessor::GetEventTTL;
    QCOMPARE(Stored(getter, fixture.eventTable, 0), std::wstring(L"12"));

    // A click on the row shows the stored value again.
    fixture.ClickEventRow(0);
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(fixture.Field(fieldId)->text(), QStringLiteral("12"));
}

void EventPanelTest::emptyIdIsAny() {
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    TypeInto(fixture, EventIDField, "7");
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(fixture.Row(0).at(1), QStringLiteral("7"));
    TypeInto(fixture, EventIDField, "");
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(fixture.Row(0).at(1), QString());
    QCOMPARE(Stored(&EventProcessor::GetEventID, fixture.eventTable, 0), std::wstring());
}

void EventPanelTest::longEventStringIsStoredCutButShownWhole() {
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    QString typed;
    for (int i = 0; i < 200; ++i) typed.append(QChar('a' + i % 26));
    TypeInto(fixture, EventStringField, typed);
    fixture.Key(Qt::Key_Tab);

    QCOMPARE(fixture.Row(0).at(0), typed);
    QCOMPARE(Stored(&EventProcessor::GetEventString, fixture.eventTable, 0),
             typed.left(127).toStdWString());
    fixture.ClickEventRow(0);
    QCOMPARE(fixture.Field(EventStringField)->text(), typed.left(127));
    QCOMPARE(fixture.Row(0).at(0), typed);
}

void EventPanelTest::returnInEventIdCommitsAndKeepsTheFocus() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    TypeInto(fixture, EventIDField, "42");
    fixture.Key(Qt::Key_Return);

    QCOMPARE(Stored(&EventProcessor::GetEventID, fixture.eventTable, 0), std::wstring(L"42"));
    QCOMPARE(fixture.Row(0).at(1), QStringLiteral("42"));
    QCOMPARE(QApplication::focusWidget(), fixture.Field(EventIDField));
    QVERIFY(window.isVisible());
    // The caret is still there: typing goes on in the same field.
    fixture.Type("3");
    QCOMPARE(fixture.Field(EventIDField)->text(), QStringLiteral("423"));
}

void EventPanelTest::fieldCommitReachesTheEventCurrentWhileTyping() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddEventButton));
    TypeInto(fixture, EventStringField, "Lever Press");
    // The field loses the focus when the button goes down on row 0.
    fixture.ClickEventRow(0);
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
    TypeInto(fixture, EventIDField, "2");
    fixture.Key(Qt::Key_Tab);
    fixture.ClickEventRow(0);
    TypeInto(fixture, EventIDField, "1");
    fixture.Key(Qt::Key_Tab);

    fixture.ClickEventRow(1);
    fixture.Click(fixture.Button(RemoveEventButton));
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 1);
    QCOMPARE(fixture.eventTable.GetEventCount(), 1);
    QVERIFY(fixture.EventList()->topLevelItem(0)->isSelected());
    QCOMPARE(fixture.Field(EventIDField)->text(), QStringLiteral("1"));

    fixture.Click(fixture.Button(RemoveEventButton));
    QCOMPARE(window.CurrentEvent(), -1);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 0);
    QCOMPARE(fixture.eventTable.GetEventCount(), 0);
    QVERIFY(!fixture.Button(RemoveEventButton)->isEnabled());
    QCOMPARE(fixture.Field(EventIDField)->text(), QString());
}

void EventPanelTest::removingTheLastResponseAndTheOnlyResponse() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddResponseButton));
    fixture.Click(fixture.Button(AddResponseButton));
    QCOMPARE(fixture.ResponseItems(),
             (QStringList{"New Event Response", "New Event Response"}));
    QCOMPARE(window.CurrentResponse(), 1);
    QCOMPARE(fixture.ResponseList()->currentRow(), 1);
    QVERIFY(fixture.Button(RemoveResponseButton)->isEnabled());

    fixture.Click(fixture.Button(RemoveResponseButton));
    QCOMPARE(window.CurrentResponse(), 0);
    QCOMPARE(fixture.ResponseList()->count(), 1);
    QVERIFY(fixture.ResponseList()->item(0)->isSelected());
    QVERIFY(fixture.Button(RemoveResponseButton)->isEnabled());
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

void EventPanelTest::keyboardMoveOfTheHighlightKeepsTheCurrentEvent() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    for (int i = 0; i < 3; ++i) fixture.Click(fixture.Button(AddEventButton));
    TypeInto(fixture, EventStringField, "Third");
    fixture.Key(Qt::Key_Tab);
    fixture.ClickEventRow(0);
    QCOMPARE(window.CurrentEvent(), 0);

    fixture.EventList()->setFocus();
    fixture.Key(Qt::Key_Down);
    fixture.Key(Qt::Key_Down);
    QVERIFY(fixture.EventList()->topLevelItem(2)->isSelected());
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(fixture.Field(EventStringField)->text(), QStringLiteral("Default Event String"));
}

void EventPanelTest::loadingAnEmptyConfigurationLeavesNoCurrentEvent() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    const auto file = fixture.File("empty.cfg");
    std::ofstream(file) << "# nothing here\n";
    fixture.dialogs.openAnswers.append(QString::fromStdString(file.string()));
    fixture.Click(fixture.Button(OpenFileButton));
    QCOMPARE(window.CurrentEvent(), -1);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 0);
    QVERIFY(!fixture.Field(EventStringField)->isEnabled());
    QVERIFY(!fixture.Button(RemoveEventButton)->isEnabled());
}

QTEST_MAIN(EventPanelTest)
#include "EventPanelTest.moc"
