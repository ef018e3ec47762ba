// The main window's start-up, files, autosave, keyboard rule and message list.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/ZelvaneDlg.h"

#include "logging/LogFile.h"
#include "record/SessionRecord.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"
#include "tests/ui/WindowFixture.h"
#include "text/Utf8.h"
#include "ui/ControlIds.h"
#include "ui/GroupFrame.h"
#include "ui/ListFocusFrame.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The title the window shows right after start-up, before any connection has been made. It must
// match the window's text character for character.
const QString kDisconnectedTitle = QStringLiteral("Zelvane v2.1.0 - Disconnected from Server");

// Covers the notations the loader must accept: quoted and bare names, "" for a code that is not
// set, and indented responses. The first number of a response line is the index of its event, so
// the last line belongs to Reward, the event at index 2.
const char* const kThreeEvents =
    "# three events\r\n"
    "-AddEvent \"Trial Start\" 1 \"\"\r\n"
    "\t-AddEventResponse 0 SetOutput 1\r\n"
    "\t-AddEventResponse 0 -delay 10\r\n"
    "-AddEvent \"Trial End\" \"\" 5\r\n"
    "-AddEvent Reward 7 8\r\n"
    "\t-AddEventResponse 2 Dispense 1\r\n";

// Shares no name or code with the default events the tests add by button, so a row left over from
// before the load would be noticed.
const char* const kTwoOtherEvents =
    "-AddEvent Alpha 10 20\r\n"
    "-AddEvent Beta 11 21\r\n";

// Binary mode keeps the \r\n in the texts exactly as written on any platform. An existing file is
// emptied first, so nothing of its old content survives behind a shorter text.
void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Reads the bytes unchanged, so callers can look for \r\n. A file that cannot be opened gives an
// empty string rather than an error, and it is the caller's check on the content that then fails.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

QString Path(const std::filesystem::path& file) {
    return QString::fromStdString(file.string());
}

// The pattern must match the whole file name, not just a part of it, so a longer name that merely
// contains the pattern is left out. Directory order is unspecified, so callers check that there is
// exactly one match before they take the first.
QStringList FilesMatching(const std::filesystem::path& directory, const QString& pattern) {
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (expression.match(name).hasMatch()) names.append(name);
    }
    return names;
}

// The log file's lines after its two header lines, without line ends.
QStringList LogFileLines() {
    // A file ending in \r\n splits into one more piece than it has lines. "h1\r\nh2\r\na\r\n"
    // gives h1, h2, a and an empty string, and dropping the headers leaves a and the empty string.
    // Callers have to reckon with that last empty entry.
    const std::string bytes = ReadText(PathFromWide(LogFile::GetFullPath()));
    QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    return lines.mid(2);
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. A slot ending in _data is not a test of its own: it supplies the rows for the slot of the
// same name, which then runs once per row. Each test builds its own WindowFixture, so window,
// table and dialog answers start afresh, and a test can be run alone.
class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void firstStartWithoutLastSetup();
    void startWithLastSetupRestoresEventsAndSelectsLast();
    void everyCloseWritesLastSetup_data();
    void everyCloseWritesLastSetup();
    void unwritableStartupDirectoryShowsSaveErrorAndStillCloses();
    void openFileCancelledChangesNothing();
    void openFileReplacesTheWholeTable();
    void saveFileProposesTimeStampedNameAndWrites();
    void saveFileFailureShowsSaveErrorBox();
    void waitCursorSpansTheSaveDialog_data();
    void waitCursorSpansTheSaveDialog();
    void logFilesAreNamedFromOneTimeReading();
    void messageListKeepsNewestHundredOnTop();
    void clearThenOneLineLeavesExactlyThatLine();
    void burstFromEightThreadsArrivesWholeInFileOrder();
    void headerLinesNeverReachTheList();
    void aLogThatCannotBeWrittenIsToldInTheListAndInOneBox();
    void aRecordThatCannotBeWrittenIsToldInTheListAndInOneBox();
    void burstOfTenThousandLinesKeepsTheWindowAnswering();
    void messageListNeverScrollsByItself();
    void messageLineTooltipIsTheWholeLine();
    void selectedLinesAreCopiedOldestFirst_data();
    void selectedLinesAreCopiedOldestFirst();
    void lastColumnFillsTheListWidth_data();
    void lastColumnFillsTheListWidth();
    void everyControlLiesInsideItsFrame();
    void listsShowTheirFocusFrame_data();
    void listsShowTheirFocusFrame();
    void escapeAndReturnDoNotCloseTheWindow_data();
    void escapeAndReturnDoNotCloseTheWindow();
    void tabMovesFocusAlongResourceOrder();
    void aboutBoxShowsVersion();
};

// Without a saved setup the table is empty and no event is current, which is what the -1 stands
// for. The controls that act on a current event are therefore disabled, while adding an event
// stays possible. The absence of the file is normal and brings up no box.
void MainWindowTest::firstStartWithoutLastSetup() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    QCOMPARE(window.windowTitle(), kDisconnectedTitle);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 0);
    QCOMPARE(window.CurrentEvent(), -1);
    QVERIFY(fixture.dialogs.boxes.isEmpty());
    QCOMPARE(fixture.Field(ControlId::ServerField)->text(), QStringLiteral("localhost"));
    QCOMPARE(fixture.Button(ControlId::MonitoringButton)->text(),
             QStringLiteral("Start Monitoring Events"));
    QVERIFY(!fixture.Button(ControlId::MonitoringButton)->isEnabled());
    QVERIFY(fixture.Button(ControlId::AddEventButton)->isEnabled());
    QVERIFY(!fixture.Button(ControlId::RemoveEventButton)->isEnabled());
    QVERIFY(!fixture.Field(ControlId::EventStringField)->isEnabled());
    QCOMPARE(fixture.EventList()->headerItem()->text(0), QStringLiteral("Event String"));
    QCOMPARE(fixture.EventList()->columnWidth(0), 200);
    QCOMPARE(fixture.EventList()->columnWidth(1), 40);
    // The last column fills the rest of the list's width.
    QCOMPARE(fixture.EventList()->columnWidth(2), fixture.EventList()->viewport()->width() - 240);
    QVERIFY(fixture.EventList()->columnWidth(2) > 60);
    QCOMPARE(fixture.MessageList()->model()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("Message"));
    // The message column is never narrower than 800 pixels, even where the list is. Long lines are
    // then reached by scrolling sideways instead of being squeezed.
    QCOMPARE(fixture.MessageList()->columnWidth(0),
             std::max(800, fixture.MessageList()->viewport()->width()));
    QCOMPARE(window.StartupDirectory(), FromUtf8(fixture.Directory().string()));
}

void MainWindowTest::startWithLastSetupRestoresEventsAndSelectsLast() {
    WindowFixture fixture;
    const auto lastSetup = fixture.File("LastZelvane.cfg");
    // The file has to be in place before Open(), because the window loads it while starting.
    WriteText(lastSetup, kThreeEvents);
    ZelvaneDlg& window = fixture.Open();

    QCOMPARE(fixture.EventList()->topLevelItemCount(), 3);
    QCOMPARE(fixture.Row(0), (QStringList{"Trial Start", "1", ""}));
    QCOMPARE(fixture.Row(1), (QStringList{"Trial End", "", "5"}));
    QCOMPARE(fixture.Row(2), (QStringList{"Reward", "7", "8"}));
    // Indexes count from 0, so with three events the last one is 2. The details fields and the
    // response list follow this selection, as the next checks show.
    QCOMPARE(window.CurrentEvent(), 2);
    QVERIFY(fixture.EventList()->topLevelItem(2)->isSelected());
    QCOMPARE(fixture.Field(ControlId::EventStringField)->text(), QStringLiteral("Reward"));
    // The item shows the response without its event index: "2 Dispense 1" in the file becomes
    // "Dispense 1 ". The blank at the end is part of the item's text.
    QCOMPARE(fixture.ResponseItems(), QStringList{"Dispense 1 "});
    QVERIFY(fixture.dialogs.boxes.isEmpty());

    // The load's lines are the first to arrive: its first line stands at the bottom.
    QTRY_VERIFY(!fixture.Messages().isEmpty());
    QCOMPARE(
        MessageOf(fixture.Messages().constLast()),
        "ConfigFileProcessor::ProcessScript() - Started Processing Filename: " + Path(lastSetup));
}

void MainWindowTest::everyCloseWritesLastSetup_data() {
    QTest::addColumn<bool>("withEvents");
    QTest::newRow("empty table") << false;
    QTest::newRow("two events") << true;
}

void MainWindowTest::everyCloseWritesLastSetup() {
    QFETCH(bool, withEvents);
    WindowFixture fixture;
    const auto lastSetup = fixture.File("LastZelvane.cfg");
    // The old event has a name that the close must not write back. Finding "Old" in the file
    // afterwards would mean the autosave had kept or appended to the earlier content.
    WriteText(lastSetup, "# an older setup that the close replaces\r\n-AddEvent Old 1 1\r\n");
    fixture.Open();
    // The old file was loaded; remove its event so that the close writes ours.
    fixture.ClickEventRow(0);
    fixture.Click(fixture.Button(ControlId::RemoveEventButton));
    if (withEvents) {
        fixture.Click(fixture.Button(ControlId::AddEventButton));
        fixture.Click(fixture.Button(ControlId::AddEventButton));
    }
    // The file is written by the close, so it may only be read after this call.
    fixture.CloseAndDestroy();

    const std::string written = ReadText(lastSetup);
    QVERIFY(written.starts_with("#Zelvane system setup file\r\n"));
    QVERIFY(written.find("Old") == std::string::npos);
    // An event added by button has no codes, and each missing code is written as "". Both empty
    // pairs must be there, or the line would not load again with the same columns.
    const bool hasEvent =
        written.find("-AddEvent \"Default Event String\" \"\" \"\"") != std::string::npos;
    QCOMPARE(hasEvent, withEvents);
    QVERIFY(fixture.dialogs.boxes.isEmpty());
}

void MainWindowTest::unwritableStartupDirectoryShowsSaveErrorAndStillCloses() {
    WindowFixture fixture;
    // A directory in the autosave file's place cannot be replaced by a file, not
    // even by root.
    const auto lastSetup = fixture.File("LastZelvane.cfg");
    std::filesystem::create_directory(lastSetup);
    ZelvaneDlg& window = fixture.Open();
    // Start-up also meets the directory when it looks for the saved setup. Emptying the list here
    // makes the count below speak of the close alone.
    fixture.dialogs.boxes.clear();

    // close() is used instead of the fixture's CloseAndDestroy() because the window is still asked
    // for its visibility afterwards.
    window.close();
    QVERIFY(!window.isVisible());
    QCOMPARE(fixture.dialogs.boxes.size(), 1);
    const ShownBox& box = fixture.dialogs.boxes.constFirst();
    QCOMPARE(box.caption, QStringLiteral("Save Current Settings to File Failed"));
    QCOMPARE(box.text, "Zelvane failed to save to: \r\n\r\n" + Path(lastSetup));
    QVERIFY(box.icon == MessageBoxIcon::Error);
    // The failed save must leave what stands in the file's place untouched.
    QVERIFY(std::filesystem::is_directory(lastSetup));
}

void MainWindowTest::openFileCancelledChangesNothing() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(ControlId::AddEventButton));
    fixture.Click(fixture.Button(ControlId::AddEventButton));

    // No answer was put into openAnswers, and the fixture's dialog then behaves as if the user had
    // cancelled. The request is recorded all the same, so its title and filter can be checked.
    fixture.Click(fixture.Button(ControlId::OpenFileButton));
    QCOMPARE(fixture.dialogs.openRequests.size(), 1);
    const FileDialogRequest& request = fixture.dialogs.openRequests.constFirst();
    QCOMPARE(request.title, QStringLiteral("Process Configuration File"));
    QCOMPARE(request.filter, QStringLiteral("Configuration Files (*.cfg)"));
    QCOMPARE(request.initialName, QStringLiteral("*.cfg"));
    QCOMPARE(request.defaultSuffix, QStringLiteral("cfg"));

    QCOMPARE(fixture.eventTable.GetEventCount(), 2);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 2);
    // Adding an event makes it current, so after two clicks the index is 1. Cancelling must not
    // move it.
    QCOMPARE(window.CurrentEvent(), 1);
}

void MainWindowTest::openFileReplacesTheWholeTable() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // Three events before the load and two in the file make the outcomes distinct: replacing gives
    // 2, appending would give 5.
    for (int i = 0; i < 3; ++i) fixture.Click(fixture.Button(ControlId::AddEventButton));
    const auto file = fixture.File("other.cfg");
    WriteText(file, kTwoOtherEvents);
    fixture.dialogs.openAnswers.append(Path(file));

    fixture.Click(fixture.Button(ControlId::OpenFileButton));
    QCOMPARE(fixture.eventTable.GetEventCount(), 2);
    QCOMPARE(fixture.EventList()->topLevelItemCount(), 2);
    QCOMPARE(fixture.Row(0), (QStringList{"Alpha", "10", "20"}));
    QCOMPARE(fixture.Row(1), (QStringList{"Beta", "11", "21"}));
    QCOMPARE(window.CurrentEvent(), 1);
    // An override cursor stays until it is restored, so a busy cursor forgotten by the load would
    // still be found here.
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void MainWindowTest::saveFileProposesTimeStampedNameAndWrites() {
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(ControlId::AddEventButton));
    const auto file = fixture.File("chosen.cfg");
    // The answer is queued before the click because the dialog is answered while the click is
    // being handled.
    fixture.dialogs.saveAnswers.append(Path(file));

    fixture.Click(fixture.Button(ControlId::SaveFileButton));
    QCOMPARE(fixture.dialogs.saveRequests.size(), 1);
    const FileDialogRequest& request = fixture.dialogs.saveRequests.constFirst();
    QCOMPARE(request.title, QStringLiteral("Save Zelvane Setup to Configuration File..."));
    QCOMPARE(request.filter, QStringLiteral("Configuration Files (*.cfg)"));
    // The name holds local data that changes with the clock, so only its form is checked: year,
    // month, day, then hours, minutes and seconds, each of two digits except the year. The name is
    // printed on failure.
    QVERIFY2(
        QRegularExpression(QStringLiteral(R"(^Zelvane_[1-9]\d*-\d\d-\d\d_\d\d-\d\d-\d\d\.cfg$)"))
            .match(request.initialName)
            .hasMatch(),
        qPrintable(request.initialName));
    QVERIFY(fixture.dialogs.boxes.isEmpty());
    QVERIFY(ReadText(file).find("-AddEvent \"Default Event String\"") != std::string::npos);
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // Cancelling writes nothing.
    std::filesystem::remove(file);
    // The single queued answer was used up by the first save, so this dialog is cancelled. The
    // file was removed beforehand, which makes its mere existence proof of a write.
    fixture.Click(fixture.Button(ControlId::SaveFileButton));
    QVERIFY(!std::filesystem::exists(file));
}

void MainWindowTest::saveFileFailureShowsSaveErrorBox() {
    WindowFixture fixture;
    fixture.Open();
    const auto blocked = fixture.File("blocked.cfg");
    // A directory under the chosen name makes the write fail whatever the user's rights are. The
    // button must report it with the same caption and text as the autosave does on closing.
    std::filesystem::create_directory(blocked);
    fixture.dialogs.saveAnswers.append(Path(blocked));

    fixture.Click(fixture.Button(ControlId::SaveFileButton));
    QCOMPARE(fixture.dialogs.boxes.size(), 1);
    QCOMPARE(fixture.dialogs.boxes.constFirst().caption,
             QStringLiteral("Save Current Settings to File Failed"));
    QCOMPARE(fixture.dialogs.boxes.constFirst().text,
             "Zelvane failed to save to: \r\n\r\n" + Path(blocked));
}

void MainWindowTest::waitCursorSpansTheSaveDialog_data() {
    QTest::addColumn<QString>("answer");  // "" cancels; a name in the start-up directory
    QTest::addColumn<bool>("writable");
    QTest::newRow("confirmed") << "chosen.cfg" << true;
    QTest::newRow("cancelled") << "" << true;
    QTest::newRow("write fails") << "blocked.cfg" << false;
}

void MainWindowTest::waitCursorSpansTheSaveDialog() {
    QFETCH(QString, answer);
    QFETCH(bool, writable);
    WindowFixture fixture;
    fixture.Open();
    // For the cancelled row nothing is queued, which is how the fixture's dialog is told to
    // cancel.
    if (!answer.isEmpty()) {
        const auto file = fixture.File(answer.toStdString());
        if (!writable) std::filesystem::create_directory(file);
        fixture.dialogs.saveAnswers.append(Path(file));
    }
    // Makes sure the cursor seen in the dialog comes from the save and was not already set by
    // start-up.
    QVERIFY(QApplication::overrideCursor() == nullptr);

    fixture.Click(fixture.Button(ControlId::SaveFileButton));
    // The busy cursor was up before the dialog opened, and is gone after it closed.
    QCOMPARE(fixture.dialogs.saveCursors, QList<int>{Qt::WaitCursor});
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The cancelled row has writable set to true because no write is attempted there. It therefore
    // expects no box, just like the confirmed one.
    QCOMPARE(fixture.dialogs.boxes.size(), writable ? 0 : 1);
}

// The two logs are opened one after the other. If each read the clock for itself, the names could
// differ whenever a second passed in between, so the stamps are compared as text with their
// prefixes cut off.
void MainWindowTest::logFilesAreNamedFromOneTimeReading() {
    WindowFixture fixture;
    fixture.Open();
    const QString stamp = QStringLiteral(R"(([1-9]\d*-\d\d-\d\d_\d\d-\d\d-\d\d))");
    const QStringList programLogs =
        FilesMatching(fixture.Directory(), "ZelvaneLogFile_" + stamp + "\\.txt");
    // Checked before constFirst() below, which must not be called on an empty list.
    QCOMPARE(programLogs.size(), 1);
    QCOMPARE(LogFile::GetFullPath(),
             FromUtf8((fixture.Directory() / programLogs.constFirst().toStdString()).string()));
    // The client library writes its own log under the same time stamp.
    const QStringList clientLogs =
        FilesMatching(fixture.Directory(), "ZelvaneWirelaceLogFile_" + stamp + "\\.txt");
    QCOMPARE(clientLogs.size(), 1);
    QCOMPARE(clientLogs.constFirst().mid(QStringLiteral("ZelvaneWirelaceLogFile_").size()),
             programLogs.constFirst().mid(QStringLiteral("ZelvaneLogFile_").size()));
}

void MainWindowTest::messageListKeepsNewestHundredOnTop() {
    WindowFixture fixture;
    fixture.Open();
    // Lines reach the list through the event loop. This turn lets the start-up lines in, so that
    // Clear removes them and they do not mix with the lines counted below.
    QTest::qWait(0);
    fixture.Click(fixture.Button(ControlId::ClearMessagesButton));
    for (int i = 1; i <= 101; ++i)
        LogFile::WriteToLog(LOG_NOTICE, QString("line %1").arg(i).toStdWString());
    QTRY_VERIFY(fixture.HasMessage("line 101"));
    const QStringList lines = fixture.Messages();
    QCOMPARE(lines.size(), 100);
    QCOMPARE(MessageOf(lines.constFirst()), QStringLiteral("line 101"));
    QCOMPARE(MessageOf(lines.constLast()), QStringLiteral("line 2"));
    // The list shows the line with its severity tag. MessageOf() cuts that tag off, which is why
    // it is checked separately here.
    QVERIFY(lines.constFirst().startsWith(QStringLiteral("-* NOTICE  *-  ")));
}

void MainWindowTest::clearThenOneLineLeavesExactlyThatLine() {
    WindowFixture fixture;
    fixture.Open();
    for (int i = 0; i < 5; ++i) LogFile::WriteToLog(LOG_ERROR, L"before the clear");
    QTRY_VERIFY(fixture.HasMessage("before the clear"));
    fixture.Click(fixture.Button(ControlId::ClearMessagesButton));
    QCOMPARE(fixture.MessageCount(), 0);
    LogFile::WriteToLog(LOG_NOTICE, L"the one line");
    QTRY_COMPARE(fixture.MessageCount(), 1);
    // A line from before the clear that was still on its way would turn up during this wait and
    // raise the count above one.
    QTest::qWait(20);
    QCOMPARE(fixture.Messages().size(), 1);
    QCOMPARE(MessageOf(fixture.Messages().constFirst()), QStringLiteral("the one line"));
}

void MainWindowTest::burstFromEightThreadsArrivesWholeInFileOrder() {
    WindowFixture fixture;
    fixture.Open();
    QTest::qWait(0);
    fixture.Click(fixture.Button(ControlId::ClearMessagesButton));
    // Includes the empty entry after the last line end, which the cut further down takes into
    // account.
    const int fileLinesBefore = LogFileLines().size();
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 12;  // 96 lines: all fit in the list
    {
        // A jthread joins when it is destroyed, so at the end of this block all eight writers have
        // finished and the file is complete. The list may still be behind, hence the waiting
        // comparison that follows.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                // Each line carries its writer, its number and a long tail. Two lines written into
                // each other, or one cut short, would then differ between the list and the file.
                for (int i = 0; i < kLinesEach; ++i)
                    LogFile::WriteToLog(LOG_DATA, QString("writer %1 line %2 %3")
                                                      .arg(t)
                                                      .arg(i)
                                                      .arg(QString(40, QChar('x')))
                                                      .toStdWString());
            });
        }
    }
    QTRY_COMPARE(fixture.MessageCount(), kThreads * kLinesEach);
    QStringList shown = fixture.Messages();
    std::reverse(shown.begin(), shown.end());  // oldest first, as in the file
    // With 3 lines in the log before the burst, fileLinesBefore is 4 because of the empty last
    // entry. The first new line takes that entry's place at index 3, so the cut starts one below
    // the count.
    QStringList inFile = LogFileLines().mid(fileLinesBefore - 1);
    // Drops the empty entry behind the last line end, which has no counterpart in the list.
    inFile.removeAll(QString());
    QCOMPARE(shown, inFile);
}

void MainWindowTest::headerLinesNeverReachTheList() {
    WindowFixture fixture;
    fixture.Open();
    // Serves as a marker: the headers were written earlier, so once this line is in the list, they
    // would be there too if they were passed on.
    LogFile::WriteToLog(LOG_NOTICE, L"after the start");
    QTRY_VERIFY(fixture.HasMessage("after the start"));
    for (const QString& line : fixture.Messages()) {
        QVERIFY(!line.contains(QStringLiteral("Vyrmell Base Log File Opened")));
        QVERIFY(!line.contains(QStringLiteral("Time Opened:")));
    }
}

// The disk fills up under the log: the list shows the ERROR line and every line
// after it, and one box says so, however many lines follow.
void MainWindowTest::aLogThatCannotBeWrittenIsToldInTheListAndInOneBox() {
    WindowFixture fixture;
    fixture.Open();
    {
        // With a limit of 0 bytes the next write to the file fails with "File too large", which
        // stands for a full disk without filling one. The limit ends with this block.
        FileSizeLimit limit(0);
        QVERIFY(limit.Active());
        LogFile::WriteToLog(LOG_NOTICE, L"first line not in the file");
        LogFile::WriteToLog(LOG_NOTICE, L"second line not in the file");
    }
    const QString told = "The log file " + QString::fromStdWString(LogFile::GetFullPath()) +
                         " cannot be written: File too large. The log's lines from here on are "
                         "not in the file.";
    // Waiting for the second line also covers the ERROR line, which has to come before it. The box
    // may be shown in a later turn of the event loop and gets its own wait.
    QTRY_VERIFY(fixture.HasMessage("second line not in the file"));
    QVERIFY(fixture.HasMessage(told));
    QTRY_COMPARE(fixture.dialogs.boxes.size(), 1);
    QCOMPARE(fixture.dialogs.boxes[0].caption, QStringLiteral("Zelvane"));
    QCOMPARE(fixture.dialogs.boxes[0].text, told);
    QVERIFY(fixture.dialogs.boxes[0].icon == MessageBoxIcon::Exclamation);
    // Written after the limit has ended. It must still appear in the list, and it must not bring
    // up another box.
    LogFile::WriteToLog(LOG_NOTICE, L"third line not in the file");
    QTRY_VERIFY(fixture.HasMessage("third line not in the file"));
    // Gives a second box the chance to show up before the count is taken again. Without this turn
    // the check could pass merely because it came too early.
    QCoreApplication::processEvents();
    QCOMPARE(fixture.dialogs.boxes.size(), 1);
}

// The session record, wired to the window as the application wires it, on a
// device that is always full: an ERROR line in the list and one box.
void MainWindowTest::aRecordThatCannotBeWrittenIsToldInTheListAndInOneBox() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // Declared after the fixture and so destroyed before it. The handler below holds a reference
    // to the window and must not be called once the window is gone.
    SessionRecord record;
    record.SetFailureHandler(
        [&window](const std::wstring& message) { window.ReportWriteFailure(message); });
    std::wstring reason;
    // Opening /dev/full succeeds; only writing to it fails. The failure thus shows up during the
    // session, not at the start.
    QCOMPARE(record.Open(L"/dev/full", reason), 0);
    // From another thread, as the table's workers write.
    std::thread worker([&record] {
        record.OnMonitoring(true, 1);
        record.OnMonitoring(false, 2);
    });
    // The worker uses the record by reference, so it has to end before the checks read it. Its
    // report was made outside the window's thread, so box and list line are waited for.
    worker.join();
    const QString told = QStringLiteral(
        "The session record /dev/full cannot be written: No space left on device. It ends at its "
        "last whole line; the session goes on without it.");
    QTRY_COMPARE(fixture.dialogs.boxes.size(), 1);
    QCOMPARE(fixture.dialogs.boxes[0].text, told);
    QTRY_VERIFY(fixture.HasMessage(told));
    QCoreApplication::processEvents();
    QCOMPARE(fixture.dialogs.boxes.size(), 1);
    // Both calls lost their line, though just the first failure was reported. The count is what
    // still tells how much is missing.
    QCOMPARE(record.LinesLost(), 2);
}

// Checks three things at once under load: the event loop keeps turning, the lines keep their
// order, and the list ends with the newest hundred.
void MainWindowTest::burstOfTenThousandLinesKeepsTheWindowAnswering() {
    constexpr int kLines = 10000;
    const QString kPrefix = QStringLiteral("burst line ");
    // Every line as the list takes it in, oldest first, and the event loop's pulse:
    // a 10 ms timer whose longest gap between two beats is kept.
    QList<int> arrived;
    QElapsedTimer sinceLastBeat;
    qint64 longestGap = 0;
    QTimer pulse;
    pulse.setInterval(10);

    // The variables that the connected lambdas write to are declared before the fixture. They
    // therefore still exist while the window is taken down.
    WindowFixture fixture;
    fixture.Open();
    QTest::qWait(0);
    fixture.Click(fixture.Button(ControlId::ClearMessagesButton));
    const QAbstractItemModel* rows = fixture.MessageList()->model();
    // Connected after the clear, so that start-up lines, which lack the prefix and would be read
    // as 0, do not enter the record.
    connect(
        rows, &QAbstractItemModel::rowsInserted, this,
        [&](const QModelIndex&, int first, int last) {
            for (int row = last; row >= first; --row)
                arrived.append(
                    MessageOf(rows->index(row, 0).data().toString()).mid(kPrefix.size()).toInt());
        });
    // restart() returns the milliseconds since the previous beat and begins the next measurement.
    // A blocked event loop delays the beat, and that delay shows up as the gap.
    connect(&pulse, &QTimer::timeout, this,
            [&] { longestGap = std::max(longestGap, sinceLastBeat.restart()); });
    // The clock must run before the first beat, since restart() gives no meaningful time for a
    // timer that was never started.
    sinceLastBeat.start();
    pulse.start();

    // Set by the writer and read by the test's thread, hence atomic. It is declared before the
    // writer, which joins in its destructor, so it outlives the thread even if a check ends the
    // test early.
    std::atomic<bool> written = false;
    std::jthread writer([&] {
        // 10,000 lines within one second: 100 lines every 10 ms.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= kLines; ++i) {
            LogFile::WriteToLog(LOG_DATA, (kPrefix + QString::number(i)).toStdWString());
            if (i % 100 == 0)
                std::this_thread::sleep_until(start + std::chrono::milliseconds(i / 10));
        }
        written = true;
    });
    // The order of the conditions matters: constLast() may only be called once something has
    // arrived. The last line must be in the list, not just in the log, before the results are
    // judged.
    QTRY_VERIFY_WITH_TIMEOUT(written && !arrived.isEmpty() && arrived.constLast() == kLines, 20000);
    pulse.stop();
    writer.join();

    qInfo("%d lines: the list took %lld of them, the event loop answered within %lld ms", kLines,
          qint64(arrived.size()), longestGap);
    // The pulse is due every 10 ms, so a gap of 100 ms means that about ten beats were missed.
    QVERIFY2(longestGap < 100,
             qPrintable(QString("the event loop stood still for %1 ms").arg(longestGap)));
    // The lines reached the list in the log's order; a line is left out only when
    // newer lines pushed it out before the list took it in.
    QVERIFY(std::is_sorted(arrived.begin(), arrived.end()));
    // is_sorted() lets equal neighbours pass. Together with this check the numbers must rise
    // strictly, so no line was delivered twice.
    QVERIFY(std::adjacent_find(arrived.begin(), arrived.end()) == arrived.end());
    const QStringList lines = fixture.Messages();
    QCOMPARE(lines.size(), 100);
    for (int row = 0; row < lines.size(); ++row)
        QCOMPARE(MessageOf(lines.at(row)), kPrefix + QString::number(kLines - row));
}

void MainWindowTest::messageListNeverScrollsByItself() {
    WindowFixture fixture;
    fixture.Open();
    QTreeView& list = *fixture.MessageList();
    for (int i = 1; i <= 100; ++i)
        LogFile::WriteToLog(LOG_NOTICE, QString("line %1").arg(i).toStdWString());
    QTRY_VERIFY(fixture.HasMessage("line 100"));
    // The operator picks the newest line; newer lines then push it out at the bottom.
    fixture.Click(list.viewport(), list.visualRect(list.model()->index(0, 0)).center());
    // Confirms that the click really made the row current. Otherwise the later check for no
    // current row would prove nothing.
    QCOMPARE(list.currentIndex().row(), 0);
    for (int batch = 0; batch < 5; ++batch) {
        const int last = 100 + 30 * (batch + 1);
        for (int i = last - 29; i <= last; ++i)
            LogFile::WriteToLog(LOG_NOTICE, QString("line %1").arg(i).toStdWString());
        // Waiting after each batch makes the list take in the lines in several steps, so the
        // scroll position is tested against repeated insertions and removals.
        QTRY_VERIFY(fixture.HasMessage(QString("line %1").arg(last)));
    }
    QCOMPARE(list.verticalScrollBar()->value(), 0);
    // When the current row is removed, the current index must not pass to a neighbour. Such a move
    // could scroll the list and would mark a line the operator never chose.
    QVERIFY(!list.currentIndex().isValid());
    QVERIFY(list.selectionModel()->selectedRows().isEmpty());
}

void MainWindowTest::messageLineTooltipIsTheWholeLine() {
    WindowFixture fixture;
    fixture.Open();
    // A line far wider than the list, with a tab, two blanks and markup characters.
    const QString message = QStringLiteral(
        "ConfigFileProcessor::ProcessScript() - Error, the command line failed to execute.  "
        "Line Number: 4, Command Line: \t-AddEventResponse 0 SetOutput <1> & \"two words\" "
        "followed by enough further words to run well past the right edge of the list");
    LogFile::WriteToLog(LOG_ERROR, message.toStdWString());
    QTRY_VERIFY(fixture.HasMessage(message));
    QTreeView& list = *fixture.MessageList();
    const QString line = fixture.Messages().constFirst();
    QCOMPARE(list.model()->index(0, 0).data(Qt::ToolTipRole).toString(), line);

    const QPoint onRow = list.visualRect(list.model()->index(0, 0)).center();
    // The event needs the position twice, relative to the viewport and on the screen. It is sent
    // directly, so the test does not depend on hovering or on the delay before a tooltip.
    QHelpEvent help(QEvent::ToolTip, onRow, list.viewport()->mapToGlobal(onRow));
    QApplication::sendEvent(list.viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // The tooltip's text is rich text. Reading it back through a document shows what the user
    // sees, so an unescaped <1> or & and a collapsed double blank would show up as a difference.
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    // The wrapping around a long line adds an empty block before it, nothing more.
    QCOMPARE(shown.toPlainText().trimmed(), line);
    // The tooltip is shared by the whole application and would otherwise still be visible when the
    // next test starts.
    QToolTip::hideText();
}

void MainWindowTest::selectedLinesAreCopiedOldestFirst_data() {
    QTest::addColumn<bool>("byKeys");
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("clicks, Ctrl+C") << false << false;
    QTest::newRow("clicks, context menu") << false << true;
    QTest::newRow("keys, Ctrl+C") << true << false;
}

void MainWindowTest::selectedLinesAreCopiedOldestFirst() {
    QFETCH(bool, byKeys);
    QFETCH(bool, byMenu);
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(ControlId::ClearMessagesButton));
    for (int i = 1; i <= 6; ++i)
        LogFile::WriteToLog(LOG_NOTICE, QString("copy line %1").arg(i).toStdWString());
    QTRY_VERIFY(fixture.HasMessage("copy line 6"));
    QTreeView& list = *fixture.MessageList();
    // The position is worked out at each call, because a row's rectangle is only valid for the
    // list's present state.
    const auto onRow = [&list](int row) {
        return list.visualRect(list.model()->index(row, 0)).center();
    };
    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, onRow(row));
    };

    // Row 0 holds line 6, row 5 line 1. Lines 2 to 4 as a range, and line 6.
    clickRow(4, Qt::NoModifier);
    // Shift+Up twice extends the selection from row 4 to rows 3 and 2. Ctrl+Up twice moves just
    // the current row, to 0, and Ctrl+Space adds it. The clicks in the other branch reach the same
    // four rows.
    if (byKeys) {
        fixture.Key(Qt::Key_Up, Qt::ShiftModifier);
        fixture.Key(Qt::Key_Up, Qt::ShiftModifier);
        fixture.Key(Qt::Key_Up, Qt::ControlModifier);
        fixture.Key(Qt::Key_Up, Qt::ControlModifier);
        fixture.Key(Qt::Key_Space, Qt::ControlModifier);
    } else {
        clickRow(2, Qt::ShiftModifier);
        clickRow(0, Qt::ControlModifier);
    }
    QList<int> selected;
    for (const QModelIndex& index : list.selectionModel()->selectedRows())
        selected.append(index.row());
    // selectedRows() promises no order, so the rows are sorted before they are compared.
    std::sort(selected.begin(), selected.end());
    QCOMPARE(selected, (QList<int>{0, 2, 3, 4}));

    // Empties what an earlier row copied. The expected lines are alike from run to run, and old
    // text should not be taken for a fresh copy.
    QGuiApplication::clipboard()->clear();
    if (byMenu) {
        // The context menu of a selected line keeps the selection.
        QTimer::singleShot(0, [] {
            // The timer is set before the right click because the click may not return while the
            // menu is open. Down goes to the menu's first entry and Return triggers it. If no menu
            // came up, nothing is copied and the comparison at the end fails.
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(list.viewport(), Qt::RightButton, Qt::NoModifier, onRow(0));
    } else {
        fixture.Key(Qt::Key_C, Qt::ControlModifier);
    }

    // The lines exactly as the log file has them, in its order.
    QString expected;
    for (const QString& line : LogFileLines()) {
        const QString message = MessageOf(line);
        if (message == "copy line 2" || message == "copy line 3" || message == "copy line 4" ||
            message == "copy line 6")
            expected += line + QLatin1Char('\n');
    }
    // Guards the comparison below: if the lines were not found in the file, an empty text would be
    // compared with an empty clipboard.
    QCOMPARE(expected.count(QLatin1Char('\n')), 4);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
}

void MainWindowTest::lastColumnFillsTheListWidth_data() {
    QTest::addColumn<int>("listId");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("otherColumns");  // the width of the columns before the last
    QTest::addColumn<int>("lastAtLeast");
    QTest::newRow("event list as laid out") << ControlId::EventList << 0 << 240 << 60;
    QTest::newRow("event list, wide") << ControlId::EventList << 900 << 240 << 60;
    QTest::newRow("message list as laid out") << ControlId::MessageList << 0 << 0 << 800;
    QTest::newRow("message list, narrow") << ControlId::MessageList << 500 << 0 << 800;
    QTest::newRow("message list, wide") << ControlId::MessageList << 1400 << 0 << 800;
}

void MainWindowTest::lastColumnFillsTheListWidth() {
    QFETCH(int, listId);
    QFETCH(int, width);
    QFETCH(int, otherColumns);
    QFETCH(int, lastAtLeast);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // The cast is unchecked, so a data row may only name a list that is a QTreeView.
    auto* list = static_cast<QTreeView*>(window.Control(listId));
    // A width of 0 in the data row keeps the size the window gave the list.
    if (width > 0) list->resize(width, list->height());
    QTest::qWait(0);

    const int last = list->header()->count() - 1;
    // The viewport is used rather than the list's own width, because the border and a scroll bar
    // take their share of it. The event list's 240 are its first two columns, 200 and 40.
    const int rest = list->viewport()->width() - otherColumns;
    // The larger value wins. The message list at 500 pixels has less than 800 to offer, so its
    // column stays at 800; at 1400 the column grows to the viewport's width.
    QCOMPARE(list->columnWidth(last), std::max(lastAtLeast, rest));
    // The header ends where the list ends, or beyond it where the column is wider.
    QCOMPARE(list->header()->length(),
             std::max(otherColumns + lastAtLeast, list->viewport()->width()));
}

void MainWindowTest::everyControlLiesInsideItsFrame() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // Limited to direct children, whose geometry is in the window's coordinates and can be
    // compared without conversion.
    const QList<GroupFrame*> frames = window.findChildren<GroupFrame*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(frames.size(), 6);
    int framed = 0;
    for (const GroupFrame* frame : frames) {
        const QRect box = frame->geometry();
        // Inside the frame's lines, which run 1 pixel wide and 2 deep.
        const QRect inside = frame->FrameRect().translated(box.topLeft()).adjusted(2, 2, -2, -2);
        // The caption has to end before the frame's right edge, so that a piece of the top line
        // remains visible behind it.
        QVERIFY(frame->CaptionRect().right() < frame->FrameRect().right());
        // The caption sits on the frame's top line.
        QVERIFY(std::abs(frame->CaptionRect().center().y() - frame->FrameRect().top()) <= 1);
        for (const QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A control belongs to the frame that holds its centre. One that sticks out over the
            // edge is thus still assigned to its frame and then fails the containment check,
            // instead of being passed over.
            if (qobject_cast<const GroupFrame*>(control) ||
                !box.contains(control->geometry().center()))
                continue;
            // The total catches what the loop cannot: a control whose centre lies in no frame is
            // skipped here without a failure.
            ++framed;
            QVERIFY2(inside.contains(control->geometry()),
                     qPrintable(QStringLiteral("%1 at (%2,%3 %4x%5) leaves the frame \"%6\"")
                                    .arg(control->metaObject()->className())
                                    .arg(control->x())
                                    .arg(control->y())
                                    .arg(control->width())
                                    .arg(control->height())
                                    .arg(frame->title())));
        }
    }
    // Each of the window's 20 other controls lies in a frame.
    QCOMPARE(framed, 20);
}

void MainWindowTest::listsShowTheirFocusFrame_data() {
    QTest::addColumn<int>("listId");
    QTest::newRow("event list") << ControlId::EventList;
    QTest::newRow("response list") << ControlId::ResponseList;
    QTest::newRow("message list") << ControlId::MessageList;
}

void MainWindowTest::listsShowTheirFocusFrame() {
    QFETCH(int, listId);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // The event and its response give the event list and the response list an entry each before
    // they receive the focus.
    fixture.Click(fixture.Button(ControlId::AddEventButton));
    fixture.Click(fixture.Button(ControlId::AddResponseButton));
    QWidget* list = window.Control(listId);
    const auto* frame = list->findChild<ListFocusFrame*>();
    QVERIFY(frame);
    QVERIFY(!frame->isVisible());

    list->setFocus(Qt::TabFocusReason);
    QVERIFY(frame->isVisible());
    // A ring in the highlight colour over the list's border, on all four sides.
    const QImage shot = window.grab().toImage();
    const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
    // The list is a direct child of the window, so its geometry can be used for points in the
    // grabbed picture. This takes one picture pixel per unit of length. right() and bottom() are
    // the last pixels inside the rectangle, so the points lie on the border and not next to it.
    const QRect area = list->geometry();
    // The first four points are the middles of the four sides. The fifth lies one pixel further in
    // and shows that the ring is at least two pixels thick at the top.
    for (const QPoint& point :
         {QPoint(area.center().x(), area.top()), QPoint(area.center().x(), area.bottom()),
          QPoint(area.left(), area.center().y()), QPoint(area.right(), area.center().y()),
          QPoint(area.center().x(), area.top() + 1)})
        QCOMPARE(shot.pixelColor(point), highlight);
    // Inside the ring the list is as it was.
    QVERIFY(shot.pixelColor(area.center()) != highlight);

    // Moving the focus to another control must take the ring away again.
    fixture.Field(ControlId::EventStringField)->setFocus(Qt::TabFocusReason);
    QVERIFY(!frame->isVisible());
}

void MainWindowTest::escapeAndReturnDoNotCloseTheWindow_data() {
    // The rows cover different kinds of control, since text fields, lists and buttons each treat
    // these keys in their own way.
    QTest::addColumn<int>("focusId");
    QTest::newRow("server field") << ControlId::ServerField;
    QTest::newRow("event list") << ControlId::EventList;
    QTest::newRow("Open File button") << ControlId::OpenFileButton;
    QTest::newRow("message list") << ControlId::MessageList;
    QTest::newRow("event string field") << ControlId::EventStringField;
}

void MainWindowTest::escapeAndReturnDoNotCloseTheWindow() {
    QFETCH(int, focusId);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // Without a current event the event string field is disabled and could not take the focus.
    fixture.Click(fixture.Button(ControlId::AddEventButton));
    window.Control(focusId)->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), window.Control(focusId));

    // Key_Return is the main key and Key_Enter the one on the number pad. Dialogs treat both as a
    // press of the default button, and Escape as a request to close.
    for (const int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        fixture.Key(key);
        QVERIFY(window.isVisible());
        // The focus has to stay as well, otherwise the next key in the loop would go to a
        // different control than the row names.
        QCOMPARE(QApplication::focusWidget(), window.Control(focusId));
    }
    // Return pressed no button: no file dialog, no new event.
    QVERIFY(fixture.dialogs.openRequests.isEmpty());
    // The one event is the one added above. With the Open File button focused, a second event or
    // an open dialog would mean that Return had pressed something.
    QCOMPARE(fixture.eventTable.GetEventCount(), 1);
}

void MainWindowTest::tabMovesFocusAlongResourceOrder() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    // The fields for the event are enabled only while there is a current event, and Tab passes
    // over disabled controls.
    fixture.Click(fixture.Button(ControlId::AddEventButton));
    window.Control(ControlId::EventList)->setFocus();
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.Control(ControlId::EventStringField));
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.Control(ControlId::EventIDField));
    // Qt reports Shift+Tab as a key of its own, Key_Backtab with the Shift modifier, so the step
    // back has to be sent that way.
    fixture.Key(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), window.Control(ControlId::EventStringField));
}

void MainWindowTest::aboutBoxShowsVersion() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    QString title;
    QStringList texts;
    // The about box is modal, so OnSysCommand() returns only after it is closed. The timer has to
    // be set first and runs inside the box's own event loop. It copies the texts and then closes
    // the box, without which the test would hang.
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!about) return;
        title = about->windowTitle();
        for (const QLabel* label : about->findChildren<QLabel*>()) texts.append(label->text());
        about->accept();
    });
    window.OnSysCommand(ControlId::AboutCommand);
    QCOMPARE(title, QStringLiteral("About Zelvane"));
    // The box has its own version text, separate from the one in the window title, so a change to
    // one does not show up in the test of the other.
    QVERIFY(texts.contains(QStringLiteral("Zelvane, Version 1.0")));
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
