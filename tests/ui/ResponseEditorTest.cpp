// The in-place editor of the response list (CLBEditorWnd) inside the window:
// opened by a second click on the selected response, ended by Enter, Tab, a click
// outside, the loss of the focus or Escape.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/CLBEditorWnd.h"

#include "tests/ui/WindowFixture.h"
#include "ui/ControlIds.h"
#include "ui/ZelvaneDlg.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace ControlId;

namespace {

// The text names list index 0, so the tests that wait for this message empty the first response
// and not the second.
const QString kEmptyRefused = QStringLiteral(
    "ResponseContainer::SetResponse() - Unable to set response at list index(0), the string is "
    "empty");

// Reads the event table itself, not the list widget, so a test can tell a text that was stored
// from one that is only shown. The value starts out empty, so a lookup that writes nothing yields
// an empty string.
std::wstring StoredResponse(const WindowFixture& fixture, int event, int response) {
    std::wstring value;
    fixture.eventTable.GetResponse(event, response, value);
    return value;
}

// One event with the responses "first" and "second"; "second" is selected.
void PrepareTwoResponses(WindowFixture& fixture) {
    fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    fixture.eventTable.AddResponse(0, L"first");
    fixture.eventTable.AddResponse(0, L"second");
    // The responses went straight into the table, past the window. The click on the event row
    // loads them into the list and leaves the last one, index 1, as the current response.
    fixture.ClickEventRow(0);
}

// Opens the editor on response index with real clicks: select, then click again.
CLBEditorWnd* OpenEditor(WindowFixture& fixture, int index) {
    // A click on a response that is not current only selects it, so such an index takes two clicks
    // and the current one takes a single click. After PrepareTwoResponses, index 1 opens with one
    // click and index 0 with two.
    if (fixture.ResponseList()->currentRow() != index) fixture.ClickResponse(index);
    fixture.ClickResponse(index);
    return fixture.Window().ActiveEditor();
}

// Counts the editor widgets that still exist under the list's viewport, so an editor that has
// ended its edit but is not yet deleted counts too.
int EditorCount(WindowFixture& fixture) {
    return fixture.ResponseList()->viewport()->findChildren<CLBEditorWnd*>().size();
}

}  // namespace

// Each test builds its own WindowFixture, so no event, response or open editor carries over from
// one to the next. Most checks compare two places that can differ: the text shown in the list and
// the text stored in the event table.
class ResponseEditorTest : public QObject {
    Q_OBJECT

  private slots:
    void firstClickSelectsSecondClickEdits();
    void editorLiesOverTheItemInTheListFont();
    void enterCommitsIntoTheTable();
    void escapeKeepsTheOldTextAndStillStores();
    void emptyTextIsRefusedAndRestoredByAClickOnTheEvent();
    void clickOnAddResponseWhileEditingCommitsAndDoesNotAdd();
    void tabCommitsAndDoesNotMoveTheFocusOn();
    void lossOfTheFocusCommits();
    void theEndingKeyTypesNowhere();
    void atMostOneEditorAndItDeletesItself();
    void beginEditRefusesAnIndexThatIsNoItem();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs that one once
    // for each row, so the two names must change together.
    void pressAnywhereInTheWindowOutsideCommits_data();
    void pressAnywhereInTheWindowOutsideCommits();
    void clickOnAnotherApplicationReachesItAtOnce();
    void keyOpensTheEditorOnTheSelectedResponse_data();
    void keyOpensTheEditorOnTheSelectedResponse();
    void keyOpensNoEditorWithoutASelectedResponse();
    void caretStaysInViewWhileEditingALongResponse();
};

// PrepareTwoResponses leaves index 1 current, so the first click on index 0 changes the selection
// and the second one lands on a response already selected. Only that second click may open the
// editor.
void ResponseEditorTest::firstClickSelectsSecondClickEdits() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    QCOMPARE(fixture.Window().CurrentResponse(), 1);

    fixture.ClickResponse(0);
    QCOMPARE(fixture.Window().CurrentResponse(), 0);
    QVERIFY(fixture.ResponseList()->item(0)->isSelected());
    QVERIFY(!fixture.Window().ActiveEditor());

    fixture.ClickResponse(0);
    CLBEditorWnd* editor = fixture.Window().ActiveEditor();
    QVERIFY(editor);
    QVERIFY(editor->IsEditing());
    QCOMPARE(editor->ItemIndex(), 0);
    QCOMPARE(editor->text(), QStringLiteral("first"));
    QCOMPARE(QApplication::focusWidget(), editor);
}

void ResponseEditorTest::editorLiesOverTheItemInTheListFont() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    CLBEditorWnd* editor = OpenEditor(fixture, 1);
    QVERIFY(editor);
    QCOMPARE(editor->parentWidget(), fixture.ResponseList()->viewport());
    const QRect item = fixture.ResponseList()->visualItemRect(fixture.ResponseList()->item(1));
    // The width comes from the viewport because an item's own rectangle follows its text. Both
    // corners of a QRect are inclusive: a viewport of x 0 to 199 and an item of y 17 to 33 give an
    // editor from (-1, 16) to (200, 34), which is 202 by 19 pixels.
    const QRect visible = fixture.ResponseList()->viewport()->rect();
    // The item's line, one pixel larger on each side, across the list's visible
    // width.
    QCOMPARE(editor->geometry(),
             QRect(QPoint(visible.left(), item.top()), QPoint(visible.right(), item.bottom()))
                 .adjusted(-1, -1, 1, 1));
    QCOMPARE(editor->font(), fixture.ResponseList()->font());
    // The editor holds the focus, never the pointer.
    QVERIFY(QWidget::mouseGrabber() == nullptr);
}

void ResponseEditorTest::enterCommitsIntoTheTable() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    CLBEditorWnd* editor = OpenEditor(fixture, 0);
    QVERIFY(editor);
    // With the whole text selected the typed text replaces it; otherwise it would be inserted into
    // "first".
    editor->selectAll();
    fixture.Type("SetOutput 3");
    fixture.Key(Qt::Key_Return);

    QCOMPARE(fixture.ResponseItems(), (QStringList{"SetOutput 3", "second"}));
    QCOMPARE(StoredResponse(fixture, 0, 0), std::wstring(L"SetOutput 3"));
    QVERIFY(fixture.ResponseList()->item(0)->isSelected());
    QCOMPARE(fixture.Window().CurrentResponse(), 0);
    QVERIFY(QWidget::mouseGrabber() == nullptr);
    // The stored text is checked directly after the key, but the end of the editor may need the
    // event loop, so this check polls.
    QTRY_VERIFY(!fixture.Window().ActiveEditor());
}

// Escape puts the old text back and then stores it. With "second" in both list and table that
// store leaves no trace, so the second half starts from a list item that differs from the table
// and looks for the refusal message instead.
void ResponseEditorTest::escapeKeepsTheOldTextAndStillStores() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    CLBEditorWnd* editor = OpenEditor(fixture, 1);
    editor->selectAll();
    fixture.Type("changed");
    fixture.Key(Qt::Key_Escape);
    QCOMPARE(fixture.ResponseItems(), (QStringList{"first", "second"}));
    QCOMPARE(StoredResponse(fixture, 0, 1), std::wstring(L"second"));
    QVERIFY(fixture.Window().isVisible());

    // The store after a discard is visible where list and table differ: an empty
    // item the table refused is stored (and refused) again after Escape.
    editor = OpenEditor(fixture, 0);
    editor->selectAll();
    fixture.Key(Qt::Key_Delete);
    fixture.Key(Qt::Key_Return);
    QTRY_VERIFY(fixture.HasMessage(kEmptyRefused));
    // The refusal caused by Return has to be gone from the message list first, or the wait after
    // Escape would be met by the old message.
    fixture.Click(fixture.Button(ClearMessagesButton));
    QTRY_VERIFY(!fixture.Window().ActiveEditor());
    editor = OpenEditor(fixture, 0);
    QVERIFY(editor);
    // The editor was opened on the empty item, so the text that Escape restores is empty as well,
    // and storing it is refused a second time.
    fixture.Key(Qt::Key_Escape);
    QTRY_VERIFY(fixture.HasMessage(kEmptyRefused));
}

void ResponseEditorTest::emptyTextIsRefusedAndRestoredByAClickOnTheEvent() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    CLBEditorWnd* editor = OpenEditor(fixture, 0);
    editor->selectAll();
    fixture.Key(Qt::Key_Delete);
    fixture.Key(Qt::Key_Return);

    // List and table differ on purpose here: the list shows the empty text while the table keeps
    // "first". Selecting the event again fills the list from the table, which brings "first" back.
    QCOMPARE(fixture.ResponseItems(), (QStringList{"", "second"}));
    QCOMPARE(StoredResponse(fixture, 0, 0), std::wstring(L"first"));
    QTRY_VERIFY(fixture.HasMessage(kEmptyRefused));

    fixture.ClickEventRow(0);
    QCOMPARE(fixture.ResponseItems(), (QStringList{"first", "second"}));
}

void ResponseEditorTest::clickOnAddResponseWhileEditingCommitsAndDoesNotAdd() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    CLBEditorWnd* editor = OpenEditor(fixture, 1);
    editor->selectAll();
    fixture.Type("Reward 2");

    // The press ends the edit and is used up by that, so the button does not see it: the count
    // stays at 2 here and reaches 3 only with the next click.
    fixture.Click(fixture.Button(AddResponseButton));
    QCOMPARE(fixture.ResponseItems(), (QStringList{"first", "Reward 2"}));
    QCOMPARE(StoredResponse(fixture, 0, 1), std::wstring(L"Reward 2"));
    int count = 0;
    fixture.eventTable.GetResponseCount(0, count);
    QCOMPARE(count, 2);

    // The next click presses the button.
    fixture.Click(fixture.Button(AddResponseButton));
    fixture.eventTable.GetResponseCount(0, count);
    QCOMPARE(count, 3);
    QCOMPARE(fixture.ResponseItems().constLast(), QStringLiteral("New Event Response"));
}

void ResponseEditorTest::tabCommitsAndDoesNotMoveTheFocusOn() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    CLBEditorWnd* editor = OpenEditor(fixture, 0);
    editor->selectAll();
    fixture.Type("Tone 440");
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(StoredResponse(fixture, 0, 0), std::wstring(L"Tone 440"));
    QCOMPARE(fixture.ResponseItems().constFirst(), QStringLiteral("Tone 440"));
    QCOMPARE(QApplication::focusWidget(), fixture.ResponseList());

    editor = OpenEditor(fixture, 0);
    editor->selectAll();
    fixture.Type("Tone 880");
    // Qt reports Shift+Tab as the separate key Key_Backtab, so the editor has to handle it in
    // addition to Key_Tab.
    fixture.Key(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(StoredResponse(fixture, 0, 0), std::wstring(L"Tone 880"));
    QCOMPARE(QApplication::focusWidget(), fixture.ResponseList());
}

void ResponseEditorTest::lossOfTheFocusCommits() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    CLBEditorWnd* editor = OpenEditor(fixture, 1);
    editor->selectAll();
    fixture.Type("Light off");
    // As when the operator switches to another application.
    fixture.Field(EventStringField)->setFocus(Qt::ActiveWindowFocusReason);
    // The focus change is delivered before setFocus returns, so the text has to be in the table
    // already and the check does not poll.
    QCOMPARE(StoredResponse(fixture, 0, 1), std::wstring(L"Light off"));
    QCOMPARE(fixture.ResponseItems().constLast(), QStringLiteral("Light off"));
    QVERIFY(QWidget::mouseGrabber() == nullptr);
}

void ResponseEditorTest::theEndingKeyTypesNowhere() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    // No text is typed in this test, so the list must read the same after all three keys, whether
    // they commit or discard. A key passed on after the edit could show up in this field, close
    // the window or open another editor.
    const QString stringBefore = fixture.Field(EventStringField)->text();
    for (const int key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Tab}) {
        CLBEditorWnd* editor = OpenEditor(fixture, 1);
        QVERIFY(editor);
        fixture.Key(key);
        QTRY_VERIFY(!fixture.Window().ActiveEditor());
        QCOMPARE(fixture.ResponseItems(), (QStringList{"first", "second"}));
        QCOMPARE(fixture.Field(EventStringField)->text(), stringBefore);
        QVERIFY(fixture.Window().isVisible());
    }
}

void ResponseEditorTest::atMostOneEditorAndItDeletesItself() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    QVERIFY(OpenEditor(fixture, 1));
    // A click on the other item while editing is a click outside: it commits and
    // selects nothing, and opens no second editor.
    fixture.ClickResponse(0);
    // The ended editor may still be waiting for its deletion, so one is allowed here; the count
    // must fall to zero once the event loop runs.
    QVERIFY(EditorCount(fixture) <= 1);
    QCOMPARE(fixture.Window().CurrentResponse(), 1);
    QTRY_COMPARE(EditorCount(fixture), 0);
    // The window's own call while one edits does not open another either.
    QVERIFY(OpenEditor(fixture, 1));
    fixture.Window().OnSelChangeResponseList();
    // Exactly one: the call must neither add a second editor nor end the one that is open.
    QCOMPARE(EditorCount(fixture), 1);
    fixture.Key(Qt::Key_Return);
    QTRY_COMPARE(EditorCount(fixture), 0);
}

void ResponseEditorTest::beginEditRefusesAnIndexThatIsNoItem() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    for (const int index : {-1, 2}) {
        // The valid indexes are 0 and 1, so -1 and 2 are the nearest ones outside. The test never
        // deletes the editor: after a refused BeginEdit it deletes itself, and the QPointer turns
        // null when that has happened.
        QPointer<CLBEditorWnd> editor = new CLBEditorWnd(*fixture.ResponseList());
        QVERIFY(!editor->BeginEdit(index));
        QVERIFY(!editor->isVisible());
        QTRY_VERIFY(editor.isNull());
    }
    QVERIFY(QWidget::mouseGrabber() == nullptr);
}

void ResponseEditorTest::pressAnywhereInTheWindowOutsideCommits_data() {
    QTest::addColumn<int>("target");  // a control id, or Static for the window itself
    QTest::newRow("window background") << int(Static);
    QTest::newRow("event list row") << int(EventList);
    QTest::newRow("server field") << int(ServerField);
    QTest::newRow("message list") << int(MessageList);
}

void ResponseEditorTest::pressAnywhereInTheWindowOutsideCommits() {
    QFETCH(int, target);
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    // The second event gives the event list a row 1 that a press could select. With row 0 selected
    // again, a current event of 0 after the press shows that the press did not get through.
    fixture.Click(fixture.Button(AddEventButton));
    fixture.ClickEventRow(0);
    CLBEditorWnd* editor = OpenEditor(fixture, 0);
    QVERIFY(editor);
    editor->selectAll();
    fixture.Type("Reward 5");

    ZelvaneDlg& window = fixture.Window();
    if (target == Static) {
        fixture.Click(&window, QPoint(window.width() - 3, window.height() - 3));
    } else if (target == EventList) {
        fixture.ClickEventRow(1);
    } else {
        QWidget* control = window.Control(target);
        fixture.Click(control, control->rect().center());
    }
    QCOMPARE(StoredResponse(fixture, 0, 0), std::wstring(L"Reward 5"));
    QCOMPARE(fixture.ResponseItems().value(0), QStringLiteral("Reward 5"));
    // The press ended the edit and went no further.
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(QApplication::focusWidget(), fixture.ResponseList());
    QTRY_VERIFY(!window.ActiveEditor());
    // The next press reaches its target.
    fixture.ClickEventRow(1);
    QCOMPARE(window.CurrentEvent(), 1);
}

void ResponseEditorTest::clickOnAnotherApplicationReachesItAtOnce() {
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    ZelvaneDlg& window = fixture.Window();
    // A top-level window of its own stands in for another application's window.
    QWidget other;
    other.setWindowTitle(QStringLiteral("another application"));
    auto* button = new QPushButton(QStringLiteral("Press"), &other);
    button->setGeometry(10, 10, 100, 30);
    // Placed to the right of the main window so that neither covers the other.
    other.setGeometry(window.geometry().right() + 40, window.geometry().top(), 160, 60);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // Showing the other window may have made it the active one, and the editor needs the focus in
    // the main window.
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(window.isActiveWindow());
    int presses = 0;
    connect(button, &QPushButton::clicked, this, [&presses] { ++presses; });

    CLBEditorWnd* editor = OpenEditor(fixture, 1);
    QVERIFY(editor);
    editor->selectAll();
    fixture.Type("Light on");
    // A widget that grabbed the mouse would receive the press meant for the other window.
    QVERIFY(QWidget::mouseGrabber() == nullptr);

    // The first click on the other application is its own.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    QCOMPARE(presses, 1);
    // Its window manager then gives it the focus, and the loss of the focus commits.
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(other.isActiveWindow());
    QCOMPARE(StoredResponse(fixture, 0, 1), std::wstring(L"Light on"));
    QCOMPARE(fixture.ResponseItems().constLast(), QStringLiteral("Light on"));
    QTRY_VERIFY(!window.ActiveEditor());
}

void ResponseEditorTest::keyOpensTheEditorOnTheSelectedResponse_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("F2") << int(Qt::Key_F2);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void ResponseEditorTest::keyOpensTheEditorOnTheSelectedResponse() {
    QFETCH(int, key);
    WindowFixture fixture;
    PrepareTwoResponses(fixture);
    QListWidget* list = fixture.ResponseList();
    list->setFocus();
    // Moves the selection from index 1 to 0, so the editor must open on the response chosen by
    // keyboard.
    fixture.Key(Qt::Key_Up);
    QCOMPARE(fixture.Window().CurrentResponse(), 0);

    fixture.Key(key);
    CLBEditorWnd* editor = fixture.Window().ActiveEditor();
    QVERIFY(editor);
    QVERIFY(editor->IsEditing());
    QCOMPARE(editor->ItemIndex(), 0);
    QCOMPARE(editor->text(), QStringLiteral("first"));
    QCOMPARE(QApplication::focusWidget(), editor);

    // Return commits as before, and the key does not open the editor again.
    editor->selectAll();
    fixture.Type("SetOutput 3");
    fixture.Key(Qt::Key_Return);
    QCOMPARE(StoredResponse(fixture, 0, 0), std::wstring(L"SetOutput 3"));
    QTRY_VERIFY(!fixture.Window().ActiveEditor());
    // Return both opens and commits. If the editor passed it on to the list, which has the focus
    // again, a new editor would open at once.
    QCOMPARE(QApplication::focusWidget(), list);
    QCOMPARE(EditorCount(fixture), 0);

    // Escape discards as before; the window stays open.
    fixture.Key(key);
    editor = fixture.Window().ActiveEditor();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("SetOutput 3"));
    fixture.Type("9");
    fixture.Key(Qt::Key_Escape);
    QTRY_VERIFY(!fixture.Window().ActiveEditor());
    QCOMPARE(fixture.ResponseItems(), (QStringList{"SetOutput 3", "second"}));
    QCOMPARE(StoredResponse(fixture, 0, 0), std::wstring(L"SetOutput 3"));
    QCOMPARE(QApplication::focusWidget(), list);
    QVERIFY(fixture.Window().isVisible());
}

void ResponseEditorTest::keyOpensNoEditorWithoutASelectedResponse() {
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    QListWidget* list = fixture.ResponseList();
    list->setFocus();
    for (const int key : {Qt::Key_F2, Qt::Key_Return}) {
        fixture.Key(key);
        QVERIFY(!fixture.Window().ActiveEditor());
        QCOMPARE(EditorCount(fixture), 0);
        QCOMPARE(QApplication::focusWidget(), list);
    }
}

void ResponseEditorTest::caretStaysInViewWhileEditingALongResponse() {
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    const QString longResponse =
        QStringLiteral("SetOutput ") + QString(150, QLatin1Char('7')) + QStringLiteral(" end");
    fixture.eventTable.AddResponse(0, longResponse.toStdWString());
    fixture.ClickEventRow(0);
    QListWidget* list = fixture.ResponseList();
    // The caret checks prove something only if the text, 10 + 150 + 4 = 164 characters, is wider
    // than the list.
    QVERIFY(list->fontMetrics().horizontalAdvance(longResponse) > list->viewport()->width());
    list->setFocus();
    fixture.Key(Qt::Key_F2);
    CLBEditorWnd* editor = fixture.Window().ActiveEditor();
    QVERIFY(editor);
    // The caret, at the start, then at the end, then after the typed text, lies
    // inside the part of the list that can be seen.
    const auto caretInView = [&] {
        // The edit scrolls its text as it draws it.
        editor->repaint();
        const QRect caret = editor->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return list->viewport()->rect().contains(editor->mapTo(list->viewport(), caret.center()));
    };
    QVERIFY(caretInView());
    fixture.Key(Qt::Key_End);
    QVERIFY(caretInView());
    fixture.Type(QStringLiteral(" 12345"));
    QVERIFY(caretInView());
    // The editor must not grow with its text. The extra pixel is its border: with a viewport
    // ending at x 299 it may reach 300.
    QVERIFY(editor->geometry().right() <= list->viewport()->rect().right() + 1);
    fixture.Key(Qt::Key_Return);
    // The whole text is stored, including the part scrolled out of view.
    QCOMPARE(QString::fromStdWString(StoredResponse(fixture, 0, 0)),
             longResponse + QStringLiteral(" 12345"));
}

QTEST_MAIN(ResponseEditorTest)
#include "ResponseEditorTest.moc"
