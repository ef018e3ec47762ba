// How the window ends a session, against the real simulator core on a free
// loopback port, with a real session record checked by tests/check_record.py:
// every run ends in the record whatever ends the window (closing, Disconnect,
// SIGTERM, SIGINT, SIGHUP), the runs under way finish within the grace or are
// stopped at once, the end-of-session commands go out once before the
// disconnect, and a LastZelvane.cfg that fails to load is kept. The zelvane
// program itself ends on SIGTERM with its files written.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/ZelvaneDlg.h"

#include "core/RunObserverList.h"
#include "record/SessionRecord.h"
#include "script/OnStopList.h"
#include "simulator/SimServer.h"
#include "tests/ui/WindowFixture.h"
#include "text/Utf8.h"
#include "ui/ControlIds.h"
#include "ui/EndWaitDialog.h"
#include "ui/TerminationSignals.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

using namespace ControlId;

namespace {

constexpr int kWait = 10000;

// A valve opened, held open for pauseMs and closed again.
std::wstring ValveSetup(int pauseMs) {
    return L"-AddEvent \"Valve\" \"\" \"\"\r\n"
           L"\t-AddEventResponse 0 SetOutput 3 1\r\n"
           L"\t-AddEventResponse 0 -delay " +
           std::to_wstring(pauseMs) +
           L"\r\n"
           L"\t-AddEventResponse 0 SetOutput 3 0\r\n";
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

QString LogFileIn(const std::filesystem::path& directory) {
    const QStringList logs = QDir(QString::fromStdString(directory.string()))
                                 .entryList({QStringLiteral("ZelvaneLogFile_*.txt")}, QDir::Files);
    return logs.size() == 1
               ? QDir(QString::fromStdString(directory.string())).filePath(logs.constFirst())
               : QString();
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// tests/check_record.py's verdict on a record: its exit code and summary.
struct RecordCheck {
    int exitCode = -1;
    QJsonObject summary;
    QString errors;
};

RecordCheck CheckRecord(const std::filesystem::path& path) {
    QProcess check;
    check.start(QStringLiteral(ZELVANE_PYTHON),
                {QStringLiteral(ZELVANE_RECORD_CHECK), QString::fromStdString(path.string())});
    RecordCheck result;
    if (!check.waitForFinished(kWait) || check.exitStatus() != QProcess::NormalExit) return result;
    result.exitCode = check.exitCode();
    result.summary = QJsonDocument::fromJson(check.readAllStandardOutput()).object();
    result.errors = QString::fromUtf8(check.readAllStandardError());
    return result;
}

// The record's lines as (type, event, run, reason) texts, for the runs' ends.
QStringList RecordLines(const std::filesystem::path& path) {
    QStringList lines;
    for (const QByteArray& text : ReadAll(QString::fromStdString(path.string())).split('\n')) {
        if (text.isEmpty()) continue;
        const QJsonObject line = QJsonDocument::fromJson(text).object();
        QString entry = line.value("type").toString();
        if (line.contains("run"))
            entry += QStringLiteral(" %1/%2")
                         .arg(line.value("event").isNull()
                                  ? QStringLiteral("-")
                                  : QString::number(line.value("event").toInt()))
                         .arg(line.value("run").toInt());
        if (line.contains("reason")) entry += " " + line.value("reason").toString();
        if (line.contains("on")) entry += line.value("on").toBool() ? " on" : " off";
        if (line.contains("command")) entry += " " + line.value("command").toString().trimmed();
        lines.append(entry);
    }
    return lines;
}

QStringList ResponseCommands(const SimServer& server) {
    QStringList texts;
    for (const ReceivedCommand& command : server.Commands())
        texts.append(QString::fromStdString(command.text).trimmed());
    return texts;
}

// Looks at the end's wait window while an operator's step waits in it: keeps the
// text it showed and, when asked, presses Stop Now.
class EndWaitWatcher {
  public:
    EndWaitWatcher(ZelvaneDlg& window, bool pressStop) {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, &window, pressStop] {
            EndWaitDialog* wait = window.EndWait();
            if (!wait || !wait->isVisible()) return;
            shownText = wait->findChild<QLabel*>()->text();
            if (pressStop) {
                timer.stop();
                QTest::mouseClick(wait->findChild<QPushButton*>(), Qt::LeftButton);
            }
        });
        timer.start();
    }
    QString shownText;

  private:
    QTimer timer;
};

}  // namespace

class SessionEndTest : public QObject {
    Q_OBJECT

  private slots:
    void everyRunEndsWhateverEndsTheWindow_data();
    void everyRunEndsWhateverEndsTheWindow();
    void disconnectGivesTheRunUnderWayItsGrace_data();
    void disconnectGivesTheRunUnderWayItsGrace();
    void onStopCommandsGoOutOnceBeforeTheDisconnect_data();
    void onStopCommandsGoOutOnceBeforeTheDisconnect();
    void aSetupThatFailsToLoadIsKept();
    void sigtermToTheProgramWritesItsFiles();
    void aBadOnStopFileIsAUsageError();

  private:
    // A window with a record, connected to server and monitoring, the valve's
    // run in its pause and a second run counted behind it. A pause of a second
    // leaves room for that count on a machine slowed by a sanitizer.
    void StartSession(WindowFixture& fixture, SimServer& server, int pauseMs);

    std::unique_ptr<SessionRecord> record;
    std::unique_ptr<RunObserverList> observers;
};

void SessionEndTest::StartSession(WindowFixture& fixture, SimServer& server, int pauseMs) {
    WriteText(fixture.File("setup.cfg"), ToUtf8(ValveSetup(pauseMs)));
    std::filesystem::copy_file(fixture.File("setup.cfg"), fixture.File("LastZelvane.cfg"));
    ZelvaneDlg& window = fixture.Open();
    std::wstring reason;
    QCOMPARE(record->Open(FromUtf8(fixture.File("record.jsonl").string()), reason), 0);
    fixture.eventTable.SetRunObserver(observers.get());
    server.KeepCommands(100);
    fixture.Field(ServerField)->setText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    fixture.Click(fixture.Button(ConnectButton));
    fixture.Click(fixture.Button(MonitoringButton));
    QVERIFY(window.IsMonitoring());
    QTRY_COMPARE_WITH_TIMEOUT(server.OpenStreamCount(), 1, kWait);
    server.EmitEvent("Valve", 1, 0);
    QTRY_COMPARE_WITH_TIMEOUT(ResponseCommands(server), QStringList{"SetOutput 3 1"}, kWait);
    server.EmitEvent("Valve", 2, 0);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.eventTable.GetPendingRuns(0), 2, kWait);
}

enum class WindowEnd { Close, StopDisconnectClose, Sigterm, Sigint, Sighup };
Q_DECLARE_METATYPE(WindowEnd)

void SessionEndTest::everyRunEndsWhateverEndsTheWindow_data() {
    QTest::addColumn<WindowEnd>("end");
    QTest::addColumn<int>("graceMs");
    QTest::addColumn<QString>("firstRunEnd");    // the run under way
    QTest::addColumn<QString>("droppedReason");  // the run counted behind it
    QTest::newRow("close, grace over") << WindowEnd::Close << 0 << "stopped"
                                       << "stop";
    QTest::newRow("close, run finishes in the grace") << WindowEnd::Close << 5000 << "complete"
                                                      << "stop";
    QTest::newRow("stop, disconnect, close") << WindowEnd::StopDisconnectClose << 0 << "stopped"
                                             << "stop";
    QTest::newRow("SIGTERM") << WindowEnd::Sigterm << 100 << "stopped"
                             << "stop";
    QTest::newRow("SIGINT") << WindowEnd::Sigint << 100 << "stopped"
                            << "stop";
    QTest::newRow("SIGHUP") << WindowEnd::Sighup << 100 << "stopped"
                            << "stop";
}

// The run under way pauses in a "-delay" when the window ends; a second run waits
// behind it. Each gets exactly one end, in the record and in the log, before the
// log closes.
void SessionEndTest::everyRunEndsWhateverEndsTheWindow() {
    QFETCH(WindowEnd, end);
    QFETCH(int, graceMs);
    QFETCH(QString, firstRunEnd);
    QFETCH(QString, droppedReason);
    record = std::make_unique<SessionRecord>();
    SimServer server;
    std::string error;
    QVERIFY(server.Start("127.0.0.1", 0, error));
    WindowFixture fixture;
    observers = std::make_unique<RunObserverList>(
        std::initializer_list<RunObserver*>{record.get(), &fixture.statistics});
    TerminationSignals terminationSignals;
    QVERIFY(terminationSignals.IsWatching());
    // A pause much longer than the grace is cut; a short one finishes within it.
    const int pauseMs = firstRunEnd == "complete" ? 1000 : 60000;
    StartSession(fixture, server, pauseMs);
    ZelvaneDlg& window = fixture.Window();
    QObject::connect(&terminationSignals, &TerminationSignals::received, &window,
                     &ZelvaneDlg::EndOnSignal);
    window.SetEndGrace(std::chrono::milliseconds(graceMs));

    switch (end) {
        case WindowEnd::Close:
            window.close();
            break;
        case WindowEnd::StopDisconnectClose:
            fixture.Click(fixture.Button(MonitoringButton));
            fixture.Click(fixture.Button(ConnectButton));
            QVERIFY(!window.IsConnected());
            window.close();
            break;
        case WindowEnd::Sigterm:
        case WindowEnd::Sigint:
        case WindowEnd::Sighup:
            ::raise(end == WindowEnd::Sigterm  ? SIGTERM
                    : end == WindowEnd::Sigint ? SIGINT
                                               : SIGHUP);
            break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kWait);
    fixture.eventTable.SetRunObserver(&fixture.statistics);
    record->Close();

    const RecordCheck check = CheckRecord(fixture.File("record.jsonl"));
    QVERIFY2(check.exitCode == 0, qPrintable(check.errors));
    QCOMPARE(check.summary.value("end").toString(), QStringLiteral("ended"));
    QCOMPARE(check.summary.value("runs").toInt(), 2);
    const QStringList lines = RecordLines(fixture.File("record.jsonl"));
    QCOMPARE(lines.filter(QRegularExpression("^(complete|stopped|dropped) 0/0")),
             QStringList{firstRunEnd + " 0/0"});
    QCOMPARE(lines.filter(QRegularExpression("^(complete|stopped|dropped) 0/1")),
             QStringList{"dropped 0/1 " + droppedReason});

    // The log tells the same ends, before it closes.
    const QByteArray log = ReadAll(LogFileIn(fixture.Directory()));
    QVERIFY(log.trimmed().endsWith("\r\nLog File Closed - End of File"));
    const QByteArray ending = firstRunEnd == "complete"
                                  ? QByteArray("Response execution complete")
                                  : QByteArray("Response execution stopped before its end");
    QCOMPARE(log.count(ending), 1);
    QCOMPARE(log.count("1 pending runs of the responses of EventString: Valve were dropped"), 1);
    QVERIFY(std::filesystem::exists(fixture.File("LastZelvane.cfg")));
    QVERIFY(ReadText(fixture.File("LastZelvane.cfg")).find("-AddEvent \"Valve\"") !=
            std::string::npos);
    if (end == WindowEnd::Sigterm)
        QVERIFY(log.contains("SIGTERM received: Zelvane ends the session and closes"));
}

void SessionEndTest::disconnectGivesTheRunUnderWayItsGrace_data() {
    QTest::addColumn<bool>("pressStop");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QString>("firstRunEnd");
    QTest::newRow("finishes within the grace") << false << 1200 << "complete";
    QTest::newRow("Stop Now") << true << 60000 << "stopped";
}

// Disconnect while the valve's run pauses: the run waiting behind it is dropped
// for the disconnect; the window says what it waits for; the run closes the
// valve within the grace, or Stop Now stops it at once.
void SessionEndTest::disconnectGivesTheRunUnderWayItsGrace() {
    QFETCH(bool, pressStop);
    QFETCH(int, pauseMs);
    QFETCH(QString, firstRunEnd);
    record = std::make_unique<SessionRecord>();
    SimServer server;
    std::string error;
    QVERIFY(server.Start("127.0.0.1", 0, error));
    WindowFixture fixture;
    observers = std::make_unique<RunObserverList>(
        std::initializer_list<RunObserver*>{record.get(), &fixture.statistics});
    StartSession(fixture, server, pauseMs);
    ZelvaneDlg& window = fixture.Window();

    EndWaitWatcher watcher(window, pressStop);
    fixture.Click(fixture.Button(ConnectButton));  // returns when the end is over
    QVERIFY(!window.IsConnected());
    QVERIFY(window.EndWait() && !window.EndWait()->isVisible());
    QVERIFY2(watcher.shownText.startsWith("Waiting for 1 run under way to finish, at most "),
             qPrintable(watcher.shownText));
    const QStringList sent =
        pressStop ? QStringList{"SetOutput 3 1"} : QStringList{"SetOutput 3 1", "SetOutput 3 0"};
    QCOMPARE(ResponseCommands(server), sent);
    QTRY_COMPARE_WITH_TIMEOUT(server.SessionCount(), 0, kWait);
    QTRY_VERIFY(fixture.HasMessage(
        "Monitoring stopped; 1 pending runs of the responses of EventString: Valve were dropped"));
    fixture.CloseAndDestroy();
    fixture.eventTable.SetRunObserver(&fixture.statistics);
    record->Close();

    const RecordCheck check = CheckRecord(fixture.File("record.jsonl"));
    QVERIFY2(check.exitCode == 0, qPrintable(check.errors));
    QCOMPARE(check.summary.value("dropped").toObject().value("disconnect").toInt(), 1);
    const QStringList lines = RecordLines(fixture.File("record.jsonl"));
    QCOMPARE(lines.filter(QRegularExpression("^(complete|stopped|dropped) ")),
             (QStringList{"dropped 0/1 disconnect", firstRunEnd + " 0/0"}));
}

void SessionEndTest::onStopCommandsGoOutOnceBeforeTheDisconnect_data() {
    QTest::addColumn<bool>("besideLastSetup");  // ZelvaneOnStop.txt, else --on-stop
    QTest::newRow("--on-stop FILE") << false;
    QTest::newRow("ZelvaneOnStop.txt") << true;
}

// Closed while monitoring: after the runs, before the disconnect, the commands
// go out once, in order, logged and recorded as a run of no event.
void SessionEndTest::onStopCommandsGoOutOnceBeforeTheDisconnect() {
    QFETCH(bool, besideLastSetup);
    record = std::make_unique<SessionRecord>();
    SimServer server;
    std::string error;
    QVERIFY(server.Start("127.0.0.1", 0, error));
    WindowFixture fixture;
    observers = std::make_unique<RunObserverList>(
        std::initializer_list<RunObserver*>{record.get(), &fixture.statistics});
    const std::filesystem::path file =
        besideLastSetup ? fixture.File("ZelvaneOnStop.txt") : fixture.File("all-off.txt");
    WriteText(file, "# all off\r\nSetOutput 3 0\n-delay 10\n\n  AllOff  \n");
    StartSession(fixture, server, 1000);
    ZelvaneDlg& window = fixture.Window();
    const QString path = QString::fromStdString(file.string());
    if (besideLastSetup) {
        window.ReadDefaultOnStopFile();
    } else {
        std::vector<std::wstring> commands;
        QCOMPARE(OnStopList::Read(file.string(), commands, error), 0);
        window.SetOnStopCommands(path.toStdWString(), commands);
    }
    QTRY_VERIFY(fixture.HasMessage("End-of-session commands: the 3 commands of " + path +
                                   " are sent at Disconnect and when the window closes, after "
                                   "the runs under way"));
    // With a server that disconnects as soon as its last command came: the
    // commands reached it over the session's own connection.
    fixture.CloseAndDestroy();
    QTRY_COMPARE_WITH_TIMEOUT(server.SessionCount(), 0, kWait);
    QCOMPARE(ResponseCommands(server),
             (QStringList{"SetOutput 3 1", "SetOutput 3 0", "SetOutput 3 0", "AllOff"}));
    fixture.eventTable.SetRunObserver(&fixture.statistics);
    record->Close();

    const RecordCheck check = CheckRecord(fixture.File("record.jsonl"));
    QVERIFY2(check.exitCode == 0, qPrintable(check.errors));
    const QStringList lines = RecordLines(fixture.File("record.jsonl"));
    // After monitoring went off and the valve's run ended: one run of no event.
    const int off = lines.indexOf("monitoring off");
    QVERIFY(off > 0);
    QCOMPARE(lines.mid(lines.indexOf("complete 0/0") + 1),
             (QStringList{"command -/0 SetOutput 3 0", "delay -/0", "command -/0 AllOff",
                          "complete -/0"}));
    QVERIFY(lines.indexOf("complete 0/0") > off);
    const QByteArray log = ReadAll(LogFileIn(fixture.Directory()));
    QCOMPARE(log.count("Sending the end-of-session commands of " + path.toUtf8()), 1);
    QVERIFY(log.indexOf("Sending the end-of-session commands") <
            log.lastIndexOf("Log File Closed"));
}

// Line 4 fails: lines 1-3 load, and the file is kept as LastZelvane.cfg.failed
// (replacing an older copy) before closing saves what loaded over it.
void SessionEndTest::aSetupThatFailsToLoadIsKept() {
    WindowFixture fixture;
    const std::string original =
        "-AddEvent \"One\" \"\" \"\"\r\n"
        "-AddEvent \"Two\" \"\" \"\"\r\n"
        "-AddEventResponse 1 Reward 2\r\n"
        "-AddEvent \"Three\" \"not a number\" \"\"\r\n"
        "-AddEvent \"Four\" \"\" \"\"\r\n";
    WriteText(fixture.File("LastZelvane.cfg"), original);
    WriteText(fixture.File("LastZelvane.cfg.failed"), "an older copy\r\n");
    fixture.Open();
    const QString lastSetup = QString::fromStdString(fixture.File("LastZelvane.cfg").string());
    const QString kept = lastSetup + ".failed";

    QCOMPARE(fixture.EventList()->topLevelItemCount(), 2);
    QCOMPARE(ReadText(fixture.File("LastZelvane.cfg.failed")), original);
    QCOMPARE(fixture.dialogs.boxes.size(), 1);
    QCOMPARE(fixture.dialogs.boxes.constFirst().caption,
             QStringLiteral("Configuration File Error"));
    QVERIFY2(fixture.dialogs.boxes.constFirst().text.endsWith(
                 "Zelvane keeps a copy of this file as " + kept +
                 ", since closing saves what loaded over it."),
             qPrintable(fixture.dialogs.boxes.constFirst().text));
    QTRY_VERIFY(fixture.HasMessage(lastSetup + " did not load in full; a copy of it is kept as " +
                                   kept + ", since closing saves what loaded over it"));
    QVERIFY2(fixture.Messages().filter(kept).constFirst().startsWith("-* WARNING *-"),
             qPrintable(fixture.Messages().filter(kept).join('\n')));

    fixture.CloseAndDestroy();
    const std::string saved = ReadText(fixture.File("LastZelvane.cfg"));
    QVERIFY(saved.find("Two") != std::string::npos);
    QVERIFY(saved.find("Four") == std::string::npos);
    QCOMPARE(ReadText(fixture.File("LastZelvane.cfg.failed")), original);
}

// The program itself, offscreen: SIGTERM ends it as closing does.
void SessionEndTest::sigtermToTheProgramWritesItsFiles() {
    TempDir directory;
    WriteText(directory.Path() / "LastZelvane.cfg", ToUtf8(ValveSetup(100)));
    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(directory.Path().string()));
    program.setProgram(QStringLiteral(ZELVANE_ZELVANE_PATH));
    program.setArguments({"--record", "record.jsonl"});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start();
    QVERIFY(program.waitForStarted(kWait));
    // The setup loaded before the window runs; a signal from then on is taken.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(LogFileIn(directory.Path())).contains("Finished Processing"),
                             kWait);
    std::filesystem::remove(directory.Path() / "LastZelvane.cfg");
    program.terminate();  // SIGTERM
    QVERIFY(program.waitForFinished(kWait));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QVERIFY(ReadText(directory.Path() / "LastZelvane.cfg").find("-AddEvent \"Valve\"") !=
            std::string::npos);
    const QByteArray log = ReadAll(LogFileIn(directory.Path()));
    QVERIFY(log.contains("SIGTERM received: Zelvane ends the session and closes"));
    QVERIFY(log.trimmed().endsWith("\r\nLog File Closed - End of File"));
    QCOMPARE(CheckRecord(directory.Path() / "record.jsonl").exitCode, 0);
}

// As for zelvane-run: a --on-stop file that cannot be carried out stops the
// program before its window opens, with exit status 2.
void SessionEndTest::aBadOnStopFileIsAUsageError() {
    TempDir directory;
    WriteText(directory.Path() / "off.txt", "SetOutput 3 0\n-delay soon\n");
    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(directory.Path().string()));
    program.start(QStringLiteral(ZELVANE_ZELVANE_PATH),
                  {"-platform", "offscreen", "--on-stop", "off.txt"});
    QVERIFY(program.waitForFinished(kWait));
    QCOMPARE(program.exitCode(), 2);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(errors.trimmed().endsWith(
                 "zelvane: off.txt:2: -delay takes one number of milliseconds, 0 or above"),
             qPrintable(errors));
    QVERIFY(LogFileIn(directory.Path()).isEmpty());
}

QTEST_MAIN(SessionEndTest)
#include "SessionEndTest.moc"
