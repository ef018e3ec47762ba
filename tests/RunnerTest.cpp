// zelvane-run as a separate process against zelvane-sim as another: a clean end
// on SIGTERM that lets the run under way finish, a server killed and restarted on
// its port, a session record that agrees with the log and adds up across dropped
// runs and a reconnect, a replay that sends what the session sent, and the exit
// codes of what goes wrong.
#include "tests/ui/SimProcess.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

// Milliseconds, the bound for most waits below. The QTRY macros and waitForFinished return as soon
// as their condition holds, so a generous value lengthens a failing test and not a passing one.
constexpr int kWait = 10000;

// Two events, one of them with pauses, as a setup file would hold them. A record
// that matches both sends Reward 7 first: the other list begins with a pause.
const char* const kSetup =
    "-AddEvent \"TrialStart\" \"\" \"\"\r\n"
    "\t-AddEventResponse 0 -delay 50\r\n"
    "\t-AddEventResponse 0 SetOutput 1\r\n"
    "\t-AddEventResponse 0 -delay 20\r\n"
    "\t-AddEventResponse 0 SetOutput 0\r\n"
    "-AddEvent \"\" \"7\" \"\"\r\n"
    "\t-AddEventResponse 1 Reward 7\r\n";

// A valve opened, held open for pauseMs and closed again.
QByteArray ValveSetup(int pauseMs) {
    // Builds a list of three responses: open, pause, close. With 2500 the middle line reads
    // "-delay 2500". A run that is cut during the pause therefore has two of its three responses
    // left, the pause itself and the closing command, which is the "commands left: 2" a test looks
    // for.
    return "-AddEvent \"Valve\" \"\" \"\"\r\n"
           "\t-AddEventResponse 0 SetOutput 3 1\r\n"
           "\t-AddEventResponse 0 -delay " +
           QByteArray::number(pauseMs) +
           "\r\n"
           "\t-AddEventResponse 0 SetOutput 3 0\r\n";
}
// The pause has to outlast what a test does while the valve is open, such as sending a second
// event, waiting for its match and signalling the runner. A much shorter pause would let the run
// finish before the end of the session reaches it.
const QByteArray kValveSetup = ValveSetup(2500);

// Cuts a printed log line at the first " - " and returns what follows its three characters. The
// first separator is taken, so a message that holds " - " itself stays whole behind its prefix. A
// line without a separator comes back unchanged.
QString MessageOf(const QString& line) {
    const int separator = line.indexOf(QStringLiteral(" - "));
    return separator < 0 ? line : line.mid(separator + 3);
}

// zelvane-run with its standard output gathered.
class RunProcess {
  public:
    // The working directory is the test's temporary folder. Relative names such as record.jsonl,
    // events.txt and all-off.txt are resolved there, and the log files that the tests look for
    // appear there too.
    explicit RunProcess(const QString& directory) { process.setWorkingDirectory(directory); }
    // A failed QVERIFY or QCOMPARE returns from the test at once, with the runner possibly still
    // in a long pause. Killing it here and waiting for its end keeps it from running on into the
    // next test and writing into a folder that is being removed.
    ~RunProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Returns without waiting for the program to be up: QProcess starts it asynchronously. A test
    // that talks to the runner first waits for a line it prints, for a line in its log file or for
    // the server to report the stream. The program's path is set by the build.
    void Start(const QStringList& arguments) {
        process.setProgram(QStringLiteral(ZELVANE_RUN_PATH));
        process.setArguments(arguments);
        process.start();
    }
    // Waits for the end; the exit code, or -1 when it did not end or crashed.
    int Finish(int milliseconds = kWait) {
        // waitForFinished is false for a process that has finished already.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(milliseconds))
            return -1;
        // Gathers what the program printed just before it ended. Standard error is not read here;
        // Errors fetches it when asked.
        Output();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Caps the size of the files the program writes (as a full disk would), from
    // its next Start.
    void LimitFileSize(rlim_t bytes) {
        // Qt runs this function in the child, after the fork and before the program is loaded, so
        // the limit binds zelvane-run and leaves the test's own process alone. The size is
        // captured by value because the function runs later, in Start, when the argument is gone.
        process.setChildProcessModifier([bytes] {
            // Soft and hard limit are the same. A write past RLIMIT_FSIZE raises SIGXFSZ, and
            // where that signal is ignored it fails with EFBIG, whose text is "File too large";
            // the test of the full disk looks for that text. The limit holds for each file
            // separately.
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    // On Unix QProcess::terminate sends SIGTERM, the ordinary way to end a session in these tests.
    void Terminate() { process.terminate(); }
    // For the signals QProcess has no method for, such as SIGINT, SIGSTOP and SIGCONT. The process
    // must be running: processId() is 0 otherwise, and kill with 0 addresses the caller's own
    // process group.
    void Signal(int number) { ::kill(static_cast<pid_t>(process.processId()), number); }
    // The log lines printed so far.
    QStringList Output() {
        // Reading takes the bytes out of QProcess, so they are appended to what earlier calls
        // gathered and the whole text is split again. Decoding from the start each time also mends
        // a UTF-8 letter that arrived in two pieces. The last line may be incomplete while the
        // program is still printing.
        output += process.readAllStandardOutput();
        QStringList lines = QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
        return lines;
    }
    // Compares the whole message and not a part of it, so a line that has arrived only in part
    // does not count yet; the QTRY macros ask again until the rest is there.
    bool Printed(const QString& message) {
        for (const QString& line : Output())
            if (MessageOf(line) == message) return true;
        return false;
    }
    // Looks at the start of the raw line, before MessageOf takes its prefix off, because marks
    // such as "-*  ERROR  *- " stand there.
    int CountPrinted(const QString& prefix) {
        int count = 0;
        for (const QString& line : Output()) count += line.startsWith(prefix) ? 1 : 0;
        return count;
    }
    // Standard error so far.
    QString Errors() {
        // Gathered like standard output, but returned as one text, since the tests search it for
        // messages and count how often each appears.
        errors += process.readAllStandardError();
        return QString::fromUtf8(errors);
    }

  private:
    QProcess process;
    // The bytes gathered so far from the two streams. They only grow, so a test can ask for the
    // same text repeatedly and count lines from the start of the process.
    QByteArray output;
    QByteArray errors;
};

// A listening socket on a free loopback port that never accepts: the client's
// connection completes and its greeting is never answered.
class SilentServer {
  public:
    // The handle is -1 until Listen has made a socket, so an object that was declared but not used
    // closes nothing. The socket must live as long as the runner tries to connect: once it is
    // closed, the connection would be refused and not left unanswered.
    ~SilentServer() {
        if (socketHandle >= 0) ::close(socketHandle);
    }
    // Each step runs only if the one before it succeeded, so the result is true just when the
    // socket listens and its port is known. Port() is meaningful only after that.
    bool Listen() {
        socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
        // The braces set the port to 0, which asks the system for a free one. The getsockname call
        // at the end of the chain reads back which port it chose, and ntohs turns it into host
        // byte order.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        return socketHandle >= 0 &&
               ::bind(socketHandle, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
               ::listen(socketHandle, 4) == 0 &&
               ::getsockname(socketHandle, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
               (port = ntohs(address.sin_port)) != 0;
    }
    int Port() const { return port; }

  private:
    int socketHandle = -1;
    int port = 0;
};

// Gives one value per line that is not empty, in file order. A file that cannot be opened gives an
// empty list, so a test that polls may call this before the runner has created its record.
std::vector<nlohmann::json> ReadRecord(const QString& path) {
    QFile file(path);
    std::vector<nlohmann::json> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        // The last argument turns exceptions off: a line that is no JSON becomes a discarded
        // value, for which is_object() is false. That matters when the record is read while the
        // runner is still writing its last line.
        lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
    }
    return lines;
}

// Keeps the order of the file and drops the lines of other types, pauses included. Each value must
// be an object, because value() of nlohmann::json throws on anything else, so use it on the record
// of a session that has ended. The commands are trimmed to compare equal with those the server
// reports.
QStringList RecordedCommands(const std::vector<nlohmann::json>& record) {
    QStringList commands;
    for (const nlohmann::json& line : record)
        if (line.value("type", "") == "command")
            commands.append(
                QString::fromStdString(line.at("command").get<std::string>()).trimmed());
    return commands;
}

// tests/check_record.py on a record: its exit code, the summary it printed and
// its standard error.
struct RecordCheck {
    // The tests expect 0 for a record that ended or is empty, 3 for one that was cut and 1 for a
    // line the check rejects. The -1 stays when the script did not end in time or crashed, and no
    // test takes it for a result.
    int exitCode = -1;
    QJsonObject summary;
    QString errors;
};

// Both the interpreter and the script are paths set by the build. If the script prints no valid
// JSON the summary is an empty object, whose missing keys read as "" or 0, so look at the exit
// code first and show the errors with it.
RecordCheck CheckRecord(const QString& path) {
    QProcess check;
    check.start(QStringLiteral(ZELVANE_PYTHON), {QStringLiteral(ZELVANE_RECORD_CHECK), path});
    RecordCheck result;
    if (!check.waitForFinished(kWait) || check.exitStatus() != QProcess::NormalExit) return result;
    result.exitCode = check.exitCode();
    result.summary = QJsonDocument::fromJson(check.readAllStandardOutput()).object();
    result.errors = QString::fromUtf8(check.readAllStandardError());
    return result;
}

// Returns an empty array for a file that is missing or cannot be opened, so a polling test simply
// sees that the text it waits for is not there yet.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Insists on exactly one log. With none yet, or with two, it returns an empty name, so a test
// cannot read the wrong one by chance; the test of two runners lists the folder itself. The
// wirelace log has another prefix and does not match the pattern.
QString LogFileIn(const QString& directory) {
    const QStringList logs =
        QDir(directory).entryList({QStringLiteral("ZelvaneLogFile_*.txt")}, QDir::Files);
    return logs.size() == 1 ? QDir(directory).filePath(logs[0]) : QString();
}

}  // namespace

// Qt Test runs the private slots as tests in the order declared here. A slot named like a test
// with _data added fills that test's table, and the test then runs once per row. The functions
// under the plain private section are helpers and are not run by themselves.
class RunnerTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test function and again before each row of a table, so no row
    // sees the files of another.
    void init();
    void sigtermEndsTheSessionCleanly();
    void theEndLetsTheRunUnderWayFinish_data();
    void theEndLetsTheRunUnderWayFinish();
    void onStopCommandsEndEverySession_data();
    void onStopCommandsEndEverySession();
    void serverKilledAndRestartedOnItsPort();
    void recordLinesParseAndAgreeWithTheLog();
    void recordAddsUpAcrossDroppedRunsAndAReconnect();
    void replayOfARecordedSessionSendsTheSameCommands();
    void replayOfAnEventListRunsItAndEnds();
    void summaryOfALargeTableListsTheEventsThatMatched();
    void replayEndsCleanly_data();
    void replayEndsCleanly();
    void twoRunsInTheSameSecondKeepTheirOwnLogs();
    void quietSessionGivesStatusLinesAndASummary();
    void aBurstBeyondTheReaderIsDeliveredOrToldOf();
    void failuresGiveTheirExitCodes_data();
    void failuresGiveTheirExitCodes();
    void quietKeepsAFloodOfFailuresOffStandardOutput();
    void aRecordThatCannotBeWrittenIsToldAndEndsWithItsOwnStatus();
    void aFullDiskLeavesWholeLinesAndTheSessionGoesOn();
    void theRecordOfAKilledSessionIsReportedCut();
    void checkRecordTellsEndedFromCut_data();
    void checkRecordTellsEndedFromCut();

  private:
    // A live session of three events, ended by SIGTERM; the record in record.jsonl.
    void RecordSession(SimProcess& server, RunProcess& run);
    void WriteSetup(const QByteArray& text);

    // Made anew by init. Replacing the pointer destroys the previous QTemporaryDir, which by
    // default removes its folder with the logs and records in it.
    std::unique_ptr<QTemporaryDir> directory;
    // Full path of setup.cfg in that folder. The tests pass it as the runner's last argument, and
    // WriteSetup replaces what it holds.
    QString setup;
};

// Leaves a fresh folder with kSetup in setup.cfg. The file is closed, and so flushed, when the
// function returns, which is before a test can start a runner that reads it.
void RunnerTest::init() {
    directory = std::make_unique<QTemporaryDir>();
    QVERIFY(directory->isValid());
    setup = directory->filePath(QStringLiteral("setup.cfg"));
    QFile file(setup);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kSetup);
}

// Plays a fixed session that three tests build on: four runs and six commands, then a clean end.
// The callers rely on these numbers and on the order of the commands, so a change to the events
// sent here changes what they must expect.
void RunnerTest::RecordSession(SimProcess& server, RunProcess& run) {
    QVERIFY(server.Start());
    run.Start({"--server", server.ServerName(), "--record", "record.jsonl", setup});
    // The events are sent only once the runner reports that it monitors. An event sent before that
    // could pass before the runner listens, and the waits for commands below would then run out.
    QTRY_VERIFY_WITH_TIMEOUT(run.Printed("Events monitoring has been turned on."), kWait);
    // One at a time, so that the session's order of commands is the lists' order.
    server.SendEvent("TrialStart", 1, 0);
    // The counts follow from kSetup: TrialStart sends 2 commands, because its pauses are not sent;
    // Other with id 7 sends 1 more, which makes 3; and TrialStart with id 7 matches both events
    // and sends 3, which makes 6.
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands().size(), 2, kWait);
    server.SendEvent("Other", 7, 3);
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands().size(), 3, kWait);
    server.SendEvent("TrialStart", 7, 2);  // matches both events
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands().size(), 6, kWait);
    QCOMPARE(server.Commands(), (QStringList{"SetOutput 1", "SetOutput 0", "Reward 7", "Reward 7",
                                             "SetOutput 1", "SetOutput 0"}));
    // Four runs: one for each of the first two events and two for the third. The server can have
    // the last command before the runner has noted the end of its run, so this wait is what lets
    // the session end with no run under way.
    QTRY_COMPARE_WITH_TIMEOUT(run.Output().filter("Response execution complete").size(), 4, kWait);
    run.Terminate();
    QCOMPARE(run.Finish(), 0);
}

void RunnerTest::sigtermEndsTheSessionCleanly() {
    SimProcess server;
    RunProcess run(directory->path());
    RecordSession(server, run);
    QVERIFY(run.Printed("Events monitoring has been turned off."));
    QFile log(LogFileIn(directory->path()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The closing line must be the last thing in the log, on a line of its own. It shows that the
    // log was closed in order and not just cut off by the end of the process.
    QVERIFY(log.readAll().trimmed().endsWith("\r\nLog File Closed - End of File"));
    // A session of the runner must leave no LastZelvane.cfg in its working folder.
    QVERIFY(!QFile::exists(directory->filePath(QStringLiteral("LastZelvane.cfg"))));
}

// Replaces the setup that init wrote. Call it before the runner is started, since the runner is
// given only the path. The file is closed when the function returns.
void RunnerTest::WriteSetup(const QByteArray& text) {
    QFile file(setup);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Each row is one way to end a session while a run is in its pause. The column finished says
// whether that run still gets to close the valve; the rows where it does not are the second signal
// and the short --grace.
void RunnerTest::theEndLetsTheRunUnderWayFinish_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("endSignals");
    QTest::addColumn<int>("durationSeconds");  // 0: no --duration
    QTest::addColumn<bool>("finished");
    QTest::newRow("SIGTERM") << QStringList{} << QList<int>{SIGTERM} << 0 << true;
    QTest::newRow("SIGINT") << QStringList{} << QList<int>{SIGINT} << 0 << true;
    QTest::newRow("second signal cuts")
        << QStringList{} << QList<int>{SIGINT, SIGTERM} << 0 << false;
    // A grace of 0.2 seconds is far shorter than the valve's pause of 2.5 seconds, so the run is
    // cut although only one signal is sent.
    QTest::newRow("grace over") << QStringList{"--grace", "0.2"} << QList<int>{SIGTERM} << 0
                                << false;
    // Long enough for a loaded machine to start the session and match both events
    // before the end.
    QTest::newRow("end of --duration") << QStringList{} << QList<int>{} << 6 << true;
}

// The valve's run is in its pause when the session ends, with a second run
// counted behind it: the second is dropped, the first closes the valve unless it
// is cut short.
void RunnerTest::theEndLetsTheRunUnderWayFinish() {
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, endSignals);
    QFETCH(int, durationSeconds);
    QFETCH(bool, finished);
    // The --duration counts from the runner's start, before it connects; a pause
    // longer than it is still under way at the end, however late the events came.
    WriteSetup(durationSeconds > 0 ? ValveSetup(durationSeconds * 1000 + 2000) : kValveSetup);
    // The row with 6 seconds holds the valve open for 6 * 1000 + 2000 = 8000 ms; the other rows
    // use the 2500 ms of kValveSetup and get no --duration.
    if (durationSeconds > 0) arguments << "--duration" << QString::number(durationSeconds);
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    // Started before the process, so it shows at least as much time as the runner itself has
    // counted. That makes it fit for the lower bound: an end seen before 6000 ms here really came
    // too soon.
    QElapsedTimer sinceStart;
    sinceStart.start();
    run.Start(arguments << "--server" << server.ServerName() << setup);
    QTRY_VERIFY_WITH_TIMEOUT(run.Printed("Events monitoring has been turned on."), kWait);
    // Started after the runner has reported monitoring, so later than the runner's own count. It
    // serves the upper bound, in the same way as sinceStart serves the lower one.
    QElapsedTimer sinceMonitoring;
    sinceMonitoring.start();
    server.SendEvent("Valve", 1, 0);
    // Seeing the opening command shows that the first run has reached its pause. Only then is the
    // second event sent, so its run has to wait behind the first. With both sent at once, it would
    // be less clear which state the end of the session meets.
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands(), QStringList{"SetOutput 3 1"}, kWait);
    server.SendEvent("Valve", 2, 0);
    QTRY_COMPARE_WITH_TIMEOUT(run.Output().filter("Event Match Found").size(), 2, kWait);

    // It says 1 run although two have matched: only the run under way is waited for, and the one
    // behind it is dropped as pending.
    const QString waiting = QStringLiteral("waiting for 1 run to finish; Ctrl+C again to cut it");
    // Waits for the message after each signal. For the row with two signals this makes sure that
    // the first has been taken in before the second is sent, so that the second counts as the
    // request to cut.
    for (int signal : endSignals) {
        run.Signal(signal);
        QTRY_VERIFY_WITH_TIMEOUT(run.Errors().contains(waiting), kWait);
    }
    if (durationSeconds > 0) {
        // The end comes no sooner than the duration after the runner started, and
        // about the duration after it reported monitoring (at the latest; the slack
        // is for a loaded machine).
        const int duration = durationSeconds * 1000;
        QTRY_VERIFY_WITH_TIMEOUT(run.Errors().contains(waiting), duration + kWait);
        QVERIFY2(sinceStart.elapsed() >= duration,
                 qPrintable(QString::number(sinceStart.elapsed())));
        QVERIFY2(sinceMonitoring.elapsed() <= duration + 5000,
                 qPrintable(QString::number(sinceMonitoring.elapsed())));
    }
    // The exit code is 0 in all rows, also where the run was cut: ending a session early on
    // request is not a failure.
    QCOMPARE(run.Finish(), 0);
    QVERIFY2(run.Errors().contains(waiting), qPrintable(run.Errors()));
    QVERIFY(
        run.Printed("Monitoring stopped; 1 pending runs of the responses of EventString: "
                    "Valve were dropped"));
    QVERIFY(run.Printed("Events monitoring has been turned off."));
    const QStringList stopped = run.Output().filter(
        "Response execution stopped before its end, EventString: Valve, "
        "commands left: 2");
    if (finished) {
        // The closing command is the last proof that the run was finished. It is polled because
        // the server's report of it reaches the test on its own way, independent of the runner's
        // exit.
        QTRY_COMPARE_WITH_TIMEOUT(server.Commands(),
                                  (QStringList{"SetOutput 3 1", "SetOutput 3 0"}), kWait);
        QVERIFY(stopped.isEmpty());
        QCOMPARE(run.Output().filter("Response execution complete").size(), 1);
    } else {
        // The run's own lines say what it sent.
        QVERIFY(run.Output().filter("Sending response command: SetOutput 3 0").isEmpty());
        QCOMPARE(stopped.size(), 1);
    }
}

// How a session of the next test ends. ServerGone leaves the runner to end by itself once its
// connection is lost; ServerGoneThenSignal sends SIGTERM while the runner is trying to get the
// connection back.
enum class SessionEnd { Signal, Duration, ServerGone, ServerGoneThenSignal };
// Qt Test keeps the cells of a table as QVariant values, so the enum has to be known to Qt's type
// system before it can be a column and be fetched again.
Q_DECLARE_METATYPE(SessionEnd)

void RunnerTest::onStopCommandsEndEverySession_data() {
    // The column sent tells whether the commands of --on-stop can reach a server. It is false in
    // both rows where the server is gone, and the exit code separates those two: 1 when the runner
    // gives up by itself, 0 when a signal ends its retries.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<SessionEnd>("end");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("sent");
    QTest::newRow("SIGTERM") << QStringList{} << SessionEnd::Signal << 0 << true;
    QTest::newRow("end of --duration")
        << QStringList{"--duration", "1"} << SessionEnd::Duration << 0 << true;
    QTest::newRow("server gone, no retries")
        << QStringList{"--no-reconnect"} << SessionEnd::ServerGone << 1 << false;
    QTest::newRow("server gone, retrying")
        << QStringList{} << SessionEnd::ServerGoneThenSignal << 0 << false;
}

void RunnerTest::onStopCommandsEndEverySession() {
    QFETCH(QStringList, arguments);
    QFETCH(SessionEnd, end);
    QFETCH(int, exitCode);
    QFETCH(bool, sent);
    // The file written here mixes line ends and spacing on purpose. The # line and the blank line
    // are skipped, "  AllOff  " loses its spaces and -delay 10 is a pause, so three commands
    // remain for the server. It is named by a relative path, which the runner finds in its working
    // directory.
    QFile commands(directory->filePath(QStringLiteral("all-off.txt")));
    QVERIFY(commands.open(QIODevice::WriteOnly));
    // UTF-8, as a setup may be.
    commands.write("# all off\r\nSetOutput 3 0\n-delay 10\n\n  AllOff  \nSay caf\xC3\xA9\n");
    // Closed before the runner starts, so that the text is in the file and not in a buffer when
    // the runner reads it.
    commands.close();
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    run.Start(arguments << "--server" << server.ServerName() << "--on-stop"
                        << "all-off.txt"
                        << "--record"
                        << "record.jsonl" << setup);
    QTRY_VERIFY_WITH_TIMEOUT(run.Printed("Events monitoring has been turned on."), kWait);
    // The wait for the "lost: " line puts the signal after the loss. Sent earlier, SIGTERM could
    // meet a runner that still takes itself for connected, which is a different case from the one
    // the row names.
    if (end == SessionEnd::ServerGone || end == SessionEnd::ServerGoneThenSignal) {
        server.Kill();
        QTRY_COMPARE_WITH_TIMEOUT(run.Output().filter(QStringLiteral("lost: ")).size(), 1, kWait);
    }
    // The other two rows send nothing: the runner ends by itself, after its --duration or because
    // --no-reconnect forbids retries.
    if (end == SessionEnd::Signal || end == SessionEnd::ServerGoneThenSignal) run.Terminate();
    QCOMPARE(run.Finish(), exitCode);

    const QString warning = QStringLiteral(
        "The server is not connected; the end-of-session commands of all-off.txt were not sent");
    // Stopped while retrying: the retries end, and monitoring with them.
    if (end == SessionEnd::ServerGoneThenSignal)
        QVERIFY(run.Printed(QStringLiteral("Events monitoring has been turned off.")));
    // With no server the list is not begun at all: the warning is printed and no command is
    // announced as being sent. The checks below need a server that took the commands, so these
    // rows stop here.
    if (!sent) {
        QVERIFY(run.Printed(warning));
        QVERIFY(run.Output().filter(QStringLiteral("Sending response command")).isEmpty());
        return;
    }
    QVERIFY(!run.Printed(warning));
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands().size(), 3, kWait);
    // Only the first two commands are compared here. The third holds a letter outside ASCII and is
    // compared through the record further down, where the text is known to be UTF-8.
    QCOMPARE(server.Commands().mid(0, 2), (QStringList{"SetOutput 3 0", "AllOff"}));
    QVERIFY(run.Printed(QStringLiteral("Sending the end-of-session commands of all-off.txt")));
    // No event was sent in this session, so the one completed run is that of the --on-stop list.
    QCOMPARE(run.Output().filter("Response execution complete").size(), 1);
    // In the record: after monitoring went off, a run of no event.
    const std::vector<nlohmann::json> record =
        ReadRecord(directory->filePath(QStringLiteral("record.jsonl")));
    // The types in order tell how the session went: monitoring on, monitoring off, and then the
    // list with its pause between the first two commands. Lines other than monitoring must carry a
    // null event, which sets this run apart from the runs of the setup's events.
    QStringList types;
    for (const nlohmann::json& line : record) {
        types.append(QString::fromStdString(line.at("type").get<std::string>()));
        if (types.last() != QStringLiteral("monitoring")) QVERIFY(line.at("event").is_null());
    }
    QCOMPARE(types, (QStringList{"monitoring", "monitoring", "command", "delay", "command",
                                 "command", "complete"}));
    QCOMPARE(RecordedCommands(record),
             (QStringList{"SetOutput 3 0", "AllOff", QStringLiteral("Say caf\u00E9")}));
}

void RunnerTest::serverKilledAndRestartedOnItsPort() {
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    run.Start({"--server", server.ServerName(), setup});
    QTRY_VERIFY_WITH_TIMEOUT(run.Printed("Events monitoring has been turned on."), kWait);

    server.Kill();
    // The loss is told as one error. The count is checked again after the reconnect, so failed
    // attempts in between must not add errors of their own.
    QTRY_COMPARE_WITH_TIMEOUT(run.CountPrinted("-*  ERROR  *- "), 1, kWait);
    QVERIFY(run.Output().filter(QStringLiteral("lost: ")).size() == 1);
    // The same port is asked for, because the runner keeps trying the address it was started with;
    // on another port it would not find the server again.
    QVERIFY(server.Start(server.Port()));
    QTRY_VERIFY_WITH_TIMEOUT(
        run.Printed(QStringLiteral("Connection to server(%1) restored, events monitoring has "
                                   "been resumed.")
                        .arg(server.ServerName())),
        kWait);
    // A restored connection alone is not enough. This event shows that the runner receives events
    // from the new server process and that its commands arrive there.
    server.SendEvent("Other", 7, 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands(), QStringList{"Reward 7"}, kWait);
    QCOMPARE(run.CountPrinted("-*  ERROR  *- "), 1);

    run.Terminate();
    QCOMPARE(run.Finish(), 0);
}

// Rebuilds log messages from the record's fields and compares the two lists. A change to the
// wording of one of these log lines needs the same change in the expression and in the rebuilding
// below.
void RunnerTest::recordLinesParseAndAgreeWithTheLog() {
    SimProcess server;
    RunProcess run(directory->path());
    RecordSession(server, run);
    const std::vector<nlohmann::json> record =
        ReadRecord(directory->filePath(QStringLiteral("record.jsonl")));
    QVERIFY(!record.empty());

    // The log's lines of the same kinds, in order, rebuilt from the record.
    QStringList fromRecord, fromLog;
    // Lets through only the kinds of log line that have a counterpart in the record. Lines such as
    // "Sending response command" have none here and would make the lists differ.
    const QRegularExpression logged(QStringLiteral(
        "^(Event Match Found, executing response\\. Timestamp: \\d+|Command: .* was successfully "
        "sent\\.  reply: .*|Command: \\d+ was successfully processed\\.|Response execution "
        "complete|Events monitoring has been turned (on|off)\\.)$"));
    for (const QString& line : run.Output()) {
        QString message = MessageOf(line);
        // The log names the event at the end of some messages. The lines rebuilt from the record
        // leave the name out, so it is cut off before the comparison.
        message.remove(QRegularExpression(QStringLiteral(", EventString: .*$")));
        if (logged.match(message).hasMatch()) fromLog.append(message);
    }
    for (const nlohmann::json& line : record) {
        // A line that is no JSON is a discarded value and fails is_object(), so it is reported
        // here before at() is called on it.
        QVERIFY2(line.is_object() && line.contains("type") && line.contains("time_us"),
                 line.dump().c_str());
        const std::string type = line.at("type").get<std::string>();
        if (type == "match") {
            // The server stamps the event before the runner receives it, and both run on the same
            // machine, so the two times can be compared directly.
            QVERIFY(line.at("received_us").get<std::uint64_t>() >=
                    line.at("record_us").get<std::uint64_t>());
            fromRecord.append(QStringLiteral("Event Match Found, executing response. Timestamp: %1")
                                  .arg(line.at("record_us").get<std::uint64_t>()));
        } else if (type == "command") {
            // In this session the server answers all commands, so an unsent command or a status
            // other than 0 is an error here. The reply cannot be earlier than the time the line
            // gives for the command.
            QVERIFY(line.at("sent").get<bool>());
            QCOMPARE(line.at("status").get<int>(), 0);
            QVERIFY(line.at("reply_us").get<std::uint64_t>() >=
                    line.at("time_us").get<std::uint64_t>());
            fromRecord.append(QStringLiteral("Command: %1 was successfully sent.  reply: %2")
                                  .arg(QString::fromStdString(line.at("command")))
                                  .arg(QString::fromStdString(line.at("reply"))));
        } else if (type == "delay") {
            fromRecord.append(QStringLiteral("Command: %1 was successfully processed.")
                                  .arg(line.at("ms").get<int>()));
        } else if (type == "complete") {
            fromRecord.append(QStringLiteral("Response execution complete"));
        } else if (type == "monitoring") {
            fromRecord.append(QStringLiteral("Events monitoring has been turned %1.")
                                  .arg(line.at("on").get<bool>() ? "on" : "off"));
        }
    }
    // Runs of different events interleave; each kind keeps its order.
    QStringList sortedLog = fromLog, sortedRecord = fromRecord;
    sortedLog.sort();
    sortedRecord.sort();
    QCOMPARE(sortedRecord, sortedLog);
    // The sorted lists show that the same lines are in both. This comparison is made on the
    // unsorted ones, so the matches must also stand in the same order in record and log.
    QCOMPARE(fromRecord.filter("Timestamp"), fromLog.filter("Timestamp"));
    // Guards against two lists that agree because little or nothing was collected: the session
    // sent Reward 7 exactly twice.
    QCOMPARE(fromRecord.filter("Reward 7").size(), 2);
}

// Three matches of an event whose list pauses, the server killed during the first
// run's pause (the two waiting runs are dropped as lost) and restarted, two more
// matches, and SIGTERM during the fourth run (the fifth, still waiting, is
// dropped as stopped). tests/check_record.py, with Python's standard library
// alone, finds every run's match, lines and one end, and counts the ends.
void RunnerTest::recordAddsUpAcrossDroppedRunsAndAReconnect() {
    QFile file(setup);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(
        "-AddEvent \"Slow\" \"\" \"\"\r\n"
        "\t-AddEventResponse 0 Begin\r\n"
        "\t-AddEventResponse 0 -delay 2000\r\n"
        "\t-AddEventResponse 0 End\r\n");
    file.close();
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    run.Start({"--server", server.ServerName(), "--record", "record.jsonl", setup});
    QTRY_VERIFY_WITH_TIMEOUT(run.Printed("Events monitoring has been turned on."), kWait);
    // All three events go out in one write, so the first run is still in its pause of 2000 ms when
    // the other two match and have to wait behind it.
    server.SendLines("event Slow 1 0\nevent Slow 2 0\nevent Slow 3 0\n");
    QTRY_COMPARE_WITH_TIMEOUT(run.Output().filter("Event Match Found").size(), 3, kWait);
    // Begin has arrived, so the first run is under way and in its pause when the server is killed.
    // That leaves exactly runs two and three waiting, the two that must be counted as lost.
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands(), QStringList{"Begin"}, kWait);
    server.Kill();
    QTRY_COMPARE_WITH_TIMEOUT(run.Output().filter(QStringLiteral("lost: ")).size(), 1, kWait);
    QVERIFY(server.Start(server.Port()));
    QTRY_VERIFY_WITH_TIMEOUT(!run.Output().filter(QStringLiteral("restored")).isEmpty(), kWait);
    server.SendLines("event Slow 4 0\nevent Slow 5 0\n");
    QTRY_COMPARE_WITH_TIMEOUT(run.Output().filter("Event Match Found").size(), 5, kWait);
    // The first run's End reaches this server if it is back in time; the fourth
    // run begins after it.
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands().count("Begin"), 1, kWait);
    run.Terminate();
    // More time than usual: the fourth run may have most of its 2000 ms pause ahead of it, and the
    // runner lets it finish before it ends.
    QCOMPARE(run.Finish(30000), 0);

    QProcess check;
    check.start(QStringLiteral(ZELVANE_PYTHON),
                {QStringLiteral(ZELVANE_RECORD_CHECK), directory->filePath("record.jsonl")});
    QVERIFY(check.waitForFinished(kWait));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    const QJsonObject counts = QJsonDocument::fromJson(check.readAllStandardOutput()).object();
    // Five runs, three before the server was killed and two after. Only the first and the fourth
    // got as far as sending a command, hence two latencies. The other three were dropped, so the
    // ends add up: 2 that ran, 2 lost and 1 stopped make 5.
    QCOMPARE(counts["runs"].toInt(), 5);
    QCOMPARE(counts["latencies"].toInt(), 2);
    // The first run completes; the fourth ends when the session does.
    QCOMPARE(counts["complete"].toInt() + counts["stopped"].toInt(), 2);
    QCOMPARE(counts["dropped"].toObject(), (QJsonObject{{"lost", 2}, {"stop", 1}}));
    QCOMPARE(counts["end"].toString(), QStringLiteral("ended"));
}

void RunnerTest::replayOfARecordedSessionSendsTheSameCommands() {
    SimProcess server;
    RunProcess live(directory->path());
    RecordSession(server, live);
    const QStringList liveCommands = server.Commands();

    // Both speeds must bring out the commands of the live session in the same order. The second
    // round writes over the replay.jsonl of the first, which has been read by then.
    for (const char* speed : {"0", "1"}) {
        RunProcess replay(directory->path());
        replay.Start(
            {"--replay", "record.jsonl", "--speed", speed, "--record", "replay.jsonl", setup});
        QCOMPARE(replay.Finish(), 0);
        // The same four runs as in the live session, so the replay stays until its last run is
        // complete and does not end with the last event.
        QCOMPARE(replay.Output().filter("Response execution complete").size(), 4);
        const std::vector<nlohmann::json> replayed =
            ReadRecord(directory->filePath(QStringLiteral("replay.jsonl")));
        QCOMPARE(RecordedCommands(replayed), liveCommands);
    }
}

void RunnerTest::replayOfAnEventListRunsItAndEnds() {
    QFile events(directory->filePath(QStringLiteral("events.txt")));
    QVERIFY(events.open(QIODevice::WriteOnly));
    // Shows what an event list may hold: a comment, a quoted string, a blank line, and lines that
    // leave out the offset. Three events remain. TrialStart comes with id 1, so it matches only
    // the first event of kSetup, and the two Other lines match the second.
    events.write("# string id ttl offset\n\"Other\" 7 0 0\nTrialStart 1 0 20\n\nOther 7 1\n");
    events.close();
    RunProcess replay(directory->path());
    replay.Start({"--replay", "events.txt", "--speed", "0", "--summary", "summary.json", setup});
    QCOMPARE(replay.Finish(), 0);
    // The summary, on standard error and as JSON.
    const QStringList summary = replay.Errors().split('\n', Qt::SkipEmptyParts);
    // Five lines: two of heading, one for each of the two events, and the totals. Their order lets
    // the checks below address them by index.
    QVERIFY2(summary.size() == 5 && summary[0].startsWith("zelvane-run: summary of "),
             qPrintable(summary.join('\n')));
    // The columns are padded, so simplified() reduces them to single spaces before the first eight
    // fields are taken. They are the position, then string, id and ttl with "any" for an empty
    // one, then the counts, beginning with 1 match and 1 completed run.
    QCOMPARE(summary[2].simplified().section(' ', 0, 7),
             QStringLiteral("0 TrialStart any any 1 1 0 0"));
    QCOMPARE(summary[3].simplified().section(' ', 0, 7), QStringLiteral("1 any 7 any 2 2 0 0"));
    QCOMPARE(summary[4].simplified().section(' ', 0, 5), QStringLiteral("total 3 3 0 0 0"));
    QFile json(directory->filePath(QStringLiteral("summary.json")));
    QVERIFY(json.open(QIODevice::ReadOnly));
    const nlohmann::json written = nlohmann::json::parse(json.readAll().toStdString());
    QCOMPARE(written.at("events").size(), 2u);
    QVERIFY(written.at("events")[0].at("string") == "TrialStart");
    // An event without a string has null in the JSON, where the printed table says "any".
    QVERIFY(written.at("events")[1].at("string").is_null());
    QVERIFY(written.at("events")[1].at("id") == 7);
    QVERIFY(written.at("total").at("matches") == 3);
    QVERIFY(written.at("total").at("completed") == 3);
    // All three runs sent a command, and the latency counts a run once, by its first command. The
    // run of TrialStart sends two commands and still adds one.
    QVERIFY(written.at("total").at("latency_us").at("runs") == 3);
    QStringList sent = replay.Output().filter(QStringLiteral("Sending response command: "));
    for (QString& line : sent) line = MessageOf(line).trimmed();
    // The last Reward 7 must come after SetOutput 0, although the list of TrialStart pauses for 50
    // and 20 ms. So even at speed 0 the third event does not overtake the run of the second.
    QCOMPARE(sent,
             (QStringList{
                 "Sending response command: Reward 7", "Sending response command: SetOutput 1",
                 "Sending response command: SetOutput 0", "Sending response command: Reward 7"}));
}

// A setup of 60 events of which one matches: the summary lists that one and the
// totals, and says how many it left out; the JSON keeps every event.
void RunnerTest::summaryOfALargeTableListsTheEventsThatMatched() {
    // Each event E0 to E59 has one response of its own. The single replayed event, E42, matches
    // just the one at position 42, which leaves 60 - 1 = 59 events for the note at the end of the
    // summary.
    QFile large(directory->filePath(QStringLiteral("large.cfg")));
    QVERIFY(large.open(QIODevice::WriteOnly));
    for (int index = 0; index < 60; ++index)
        large.write(
            QStringLiteral("-AddEvent \"E%1\" \"\" \"\"\r\n\t-AddEventResponse %1 Go %1\r\n")
                .arg(index)
                .toUtf8());
    large.close();
    QFile events(directory->filePath(QStringLiteral("events.txt")));
    QVERIFY(events.open(QIODevice::WriteOnly));
    events.write("E42 1 0 0\n");
    events.close();
    RunProcess replay(directory->path());
    replay.Start({"--replay", "events.txt", "--speed", "0", "--summary", "summary.json",
                  directory->filePath(QStringLiteral("large.cfg"))});
    QCOMPARE(replay.Finish(), 0);
    const QStringList summary = replay.Errors().split('\n', Qt::SkipEmptyParts);
    // Two lines of heading, event 42, the totals and the note. If the events without a match were
    // listed too, there would be dozens of lines.
    QVERIFY2(summary.size() == 5, qPrintable(summary.join('\n')));
    QCOMPARE(summary[2].simplified().section(' ', 0, 7), QStringLiteral("42 E42 any any 1 1 0 0"));
    QCOMPARE(summary[3].simplified().section(' ', 0, 2), QStringLiteral("total 1 1"));
    QCOMPARE(summary[4].trimmed(),
             QStringLiteral("(59 of the 60 events had no match and are not listed)"));
    QFile json(directory->filePath(QStringLiteral("summary.json")));
    QVERIFY(json.open(QIODevice::ReadOnly));
    QCOMPARE(nlohmann::json::parse(json.readAll().toStdString()).at("events").size(), 60u);
}

void RunnerTest::replayEndsCleanly_data() {
    QTest::addColumn<QByteArray>("setupText");
    QTest::addColumn<QByteArray>("eventsText");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("completed");
    // Two events with one run each, since TrialStart with id 1 does not match the event for id 7.
    // That gives the 2 completed runs of this row.
    QTest::newRow("after its last event")
        << QByteArray(kSetup) << QByteArray("Other 7 0\nTrialStart 1 0 10\n") << false << 2;
    // The second event would come a minute later.
    QTest::newRow("Ctrl+C") << kValveSetup << QByteArray("Valve 1 0 0\nValve 1 0 60000\n") << true
                            << 1;
}

// The built-in server's stream closes without an error; the end is a session's.
void RunnerTest::replayEndsCleanly() {
    // No --speed is given, so the offsets in the event list count. In the interrupted row the
    // second event is a minute away, much longer than Finish waits, so the test passes only if the
    // signal ends the replay without waiting for it.
    QFETCH(QByteArray, setupText);
    QFETCH(QByteArray, eventsText);
    QFETCH(bool, interrupted);
    QFETCH(int, completed);
    WriteSetup(setupText);
    QFile events(directory->filePath(QStringLiteral("events.txt")));
    QVERIFY(events.open(QIODevice::WriteOnly));
    events.write(eventsText);
    events.close();
    RunProcess replay(directory->path());
    replay.Start({"--replay", "events.txt", "--record", "replay.jsonl", setup});
    if (interrupted) {
        // The opening command shows that the valve's run is under way, so the signal arrives in
        // its pause of 2500 ms. The run is then waited for and completes, which is the 1 of this
        // row.
        QTRY_VERIFY_WITH_TIMEOUT(
            !replay.Output().filter("Sending response command: SetOutput 3 1").isEmpty(), kWait);
        replay.Signal(SIGINT);
    }
    QCOMPARE(replay.Finish(), 0);
    QCOMPARE(replay.CountPrinted("-*  ERROR  *- "), 0);
    QCOMPARE(replay.Output().filter("Response execution complete").size(), completed);
    QVERIFY(replay.Printed(QStringLiteral("Events monitoring has been turned off.")));
    // Compared with the flag in both directions: the message must appear after the signal and must
    // be absent when the replay ends by itself.
    QCOMPARE(replay.Errors().contains("waiting for 1 run to finish"), interrupted);
    const std::vector<nlohmann::json> record =
        ReadRecord(directory->filePath(QStringLiteral("replay.jsonl")));
    // On once and off once. A replay that took the end of its stream for a lost connection could
    // switch monitoring more often, or leave it on.
    std::vector<bool> monitoring;
    for (const nlohmann::json& line : record)
        if (line.value("type", "") == "monitoring") monitoring.push_back(line.value("on", false));
    QCOMPARE(monitoring, (std::vector<bool>{true, false}));
}

// Two replays started together, at the start of a second so that their logs are
// named in the same one: each writes a whole log of its own.
void RunnerTest::twoRunsInTheSameSecondKeepTheirOwnLogs() {
    QFile events(directory->filePath(QStringLiteral("events.txt")));
    QVERIFY(events.open(QIODevice::WriteOnly));
    events.write("Other 7 0\nTrialStart 1 0\n");
    events.close();
    while (QDateTime::currentMSecsSinceEpoch() % 1000 > 100) QTest::qSleep(5);
    // The two starts follow each other directly, with nothing slow between them, since the wait
    // above leaves about 900 ms of the second in which both logs have to be named.
    RunProcess first(directory->path());
    RunProcess second(directory->path());
    first.Start({"--replay", "events.txt", "--speed", "0", setup});
    second.Start({"--replay", "events.txt", "--speed", "0", setup});
    QCOMPARE(first.Finish(), 0);
    QCOMPARE(second.Finish(), 0);

    const QDir folder(directory->path());
    const QStringList logs =
        folder.entryList({QStringLiteral("ZelvaneLogFile_*.txt")}, QDir::Files, QDir::Name);
    QCOMPARE(logs.size(), 2);
    // Each runner also writes a wirelace log, so these must be two files as well.
    QCOMPARE(folder.entryList({QStringLiteral("ZelvaneWirelaceLogFile_*.txt")}, QDir::Files).size(),
             2);
    // The last four characters of a name are ".txt". If the second name begins with the first
    // one's stem, the two were named in the same second and the later one must have got "_2".
    // Sorting by name puts the plain one first, as "." comes before "_". Runners that fell into
    // different seconds pass without this check.
    if (logs[0].left(logs[0].size() - 4) == logs[1].left(logs[0].size() - 4))
        QVERIFY2(logs[1].endsWith(QStringLiteral("_2.txt")), qPrintable(logs.join(' ')));
    for (const QString& name : logs) {
        QFile log(folder.filePath(name));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // Two processes writing to one file at their own positions can leave gaps of zero bytes,
        // so a zero byte would be a sign that the logs were shared.
        QVERIFY2(!text.contains('\0'), qPrintable(name));
        const QByteArray firstLine = text.left(text.indexOf("\r\n"));
        QVERIFY(firstLine.startsWith("Vyrmell Base Log File Opened - File Name:  "));
        // The first line must name the very file it stands in. Together with the count of 2
        // completed runs, and not 4, this shows that neither log holds lines of the other runner.
        QVERIFY2(firstLine.endsWith("/" + name.toUtf8()), firstLine.constData());
        QCOMPARE(text.count("Response execution complete"), 2);
        QVERIFY(text.trimmed().endsWith("\r\nLog File Closed - End of File"));
    }
}

// --quiet leaves standard output to warnings and errors (the log file keeps every
// line); --status prints a line per interval on standard error; SIGTERM ends with
// the summary.
void RunnerTest::quietSessionGivesStatusLinesAndASummary() {
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    run.Start({"--server", server.ServerName(), "--quiet", "--status", "0.2", setup});
    // One status line. The second group is the number of runs that ended in that interval; the
    // latency is either a number of microseconds or "-". Lines that do not fit are taken to belong
    // to the summary.
    const QRegularExpression status(QStringLiteral(
        R"(^zelvane-run: monitoring; in \d+\.\d s (\d+) matches, (\d+) runs ended; \d+ in )"
        R"(progress; latency median (\d+ us|-)$)"));
    int statusLines = 0, runsEnded = 0;
    QStringList rest;
    // Starts from nothing on each call, because Errors() returns the whole text again; adding to
    // the old counts would count lines twice. A line that was read only in part lands in rest and
    // is sorted correctly by the next call.
    const auto readErrors = [&] {
        statusLines = runsEnded = 0;
        rest.clear();
        for (const QString& line : run.Errors().split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch found = status.match(line);
            if (!found.hasMatch()) {
                rest.append(line);
                continue;
            }
            ++statusLines;
            // Each status line covers its own interval only, so the sum over the lines is the
            // number of runs ended since the start. The two runs may be told in one line or in
            // two.
            runsEnded += found.captured(2).toInt();
        }
        return statusLines;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readErrors() >= 1, kWait);
    server.SendEvent("Other", 7, 0);
    server.SendEvent("Other", 7, 1);
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands().size(), 2, kWait);
    // The status lines tell of both runs.
    QTRY_VERIFY_WITH_TIMEOUT(readErrors() >= 2 && runsEnded == 2, kWait);
    run.Terminate();
    QCOMPARE(run.Finish(), 0);

    // Nothing in this session is a warning or an error, so standard output stays empty. The log
    // file is checked next, to show that the lines were held back from the screen and not lost.
    QCOMPARE(run.Output(), QStringList());
    QFile log(LogFileIn(directory->path()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("Events monitoring has been turned on."));
    // Read once more after the end, so that rest now holds the summary: two lines of heading, two
    // events and the totals.
    readErrors();
    QVERIFY2(rest.size() == 5 && rest[0].startsWith("zelvane-run: summary of "),
             qPrintable(rest.join('\n')));
    QCOMPARE(rest[4].simplified().section(' ', 0, 5), QStringLiteral("total 2 2 0 0 0"));
}

// zelvane-run stopped while a burst comes is a reader far behind: the server keeps
// it, leaves out what does not fit its backlog and says how many. Every event of
// the burst is then matched or counted as not delivered, in the log, the record
// and the summary alike.
void RunnerTest::aBurstBeyondTheReaderIsDeliveredOrToldOf() {
    // Must be more than the server's backlog and the socket buffers can hold for a stopped reader;
    // otherwise nothing is left out and the test has nothing to check. The check on notDelivered
    // below says so if that happens.
    constexpr int kBurst = 100000;
    WriteSetup(
        "-AddEvent \"Burst\" \"\" \"\"\r\n"
        "\t-AddEventResponse 0 Tick\r\n"
        "-AddEvent \"EndOfBurst\" \"\" \"\"\r\n"
        "\t-AddEventResponse 1 Seen\r\n");
    SimProcess server;
    // However long the burst takes under a sanitizer, the stopped reader is kept.
    QVERIFY(server.Start(0, {"--stall-timeout", "600000"}));
    RunProcess run(directory->path());
    run.Start({"--server", server.ServerName(), "--quiet", "--record", "record.jsonl", "--summary",
               "summary.json", setup});
    // With --quiet the runner does not print that it monitors, so the server's report of the
    // opened stream is what the test waits for before it stops the runner.
    QTRY_VERIFY_WITH_TIMEOUT(server.ErrorsContain("stream opened: Events"), kWait);
    // A process stopped by SIGSTOP stays connected but reads nothing. That makes it a slow reader
    // without depending on the speed of the machine.
    run.Signal(SIGSTOP);
    QByteArray burst;
    for (int event = 0; event < kBurst; ++event) burst += "event Burst 1 1\n";
    // The burst's last event, to see it out; it may be left out itself.
    server.SendLines(burst + "event EndOfBurst 3 3\n");
    // The server has dealt with the last event, so the whole burst has met a reader that stood
    // still. Waking the runner earlier would let it read along, and the backlog might not
    // overflow.
    QTRY_VERIFY_WITH_TIMEOUT(server.ErrorsContain("event \"EndOfBurst\" 3 3 sent to"), 120000);
    run.Signal(SIGCONT);
    std::uint64_t matched = 0, notDelivered = 0, gaps = 0;
    // Reads the whole record again on each call and counts from nothing, so it can be polled while
    // the file grows. A gap line stands for as many events as its count says, while a match line
    // stands for one.
    const auto count = [&] {
        matched = notDelivered = gaps = 0;
        for (const nlohmann::json& line :
             ReadRecord(directory->filePath(QStringLiteral("record.jsonl")))) {
            if (!line.is_object()) continue;  // a line still being written
            if (line["type"] == "match") ++matched;
            if (line["type"] == "gap") {
                ++gaps;
                notDelivered += line["count"].get<std::uint64_t>();
            }
        }
        return matched + notDelivered;
    };
    // The burst and its closing event make 100001. The test waits for at least that many and
    // compares exactly after the end, when the record no longer changes; a total that is too high
    // would show there.
    QTRY_VERIFY_WITH_TIMEOUT(count() >= std::uint64_t(kBurst + 1), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(server.ErrorsContain("events left out"), kWait);
    run.Terminate();
    // The runner has up to 100000 matches to work through, so its end gets much more time than in
    // the other tests.
    QCOMPARE(run.Finish(120000), 0);
    count();
    QVERIFY2(notDelivered > 0, "the burst fitted the backlog: make it larger");
    QCOMPARE(matched + notDelivered, std::uint64_t(kBurst + 1));
    QFile summaryFile(directory->filePath(QStringLiteral("summary.json")));
    QVERIFY(summaryFile.open(QIODevice::ReadOnly));
    const nlohmann::json summary = nlohmann::json::parse(summaryFile.readAll().toStdString());
    // The number left out must be the same in the record's gap lines, the JSON summary and the
    // text on standard error.
    QCOMPARE(summary["not_delivered"].get<std::uint64_t>(), notDelivered);
    QVERIFY(run.Errors().contains(
        QStringLiteral("%1 events were not delivered: Zelvane fell behind the server")
            .arg(notDelivered)));
    QFile log(LogFileIn(directory->path()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("events were not delivered: Zelvane fell behind the server"));
    qInfo("burst of %d: %llu matched, %llu not delivered, in %llu gap(s)", kBurst,
          static_cast<unsigned long long>(matched), static_cast<unsigned long long>(notDelivered),
          static_cast<unsigned long long>(gaps));

    QProcess check;
    check.start(QStringLiteral(ZELVANE_PYTHON),
                {QStringLiteral(ZELVANE_RECORD_CHECK), directory->filePath("record.jsonl")});
    QVERIFY(check.waitForFinished(60000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
}

// An empty setupText means that there is no setup file, and an empty eventsText that no event list
// is written. error is a text that must appear on standard error. The exit codes are 1 when no
// connection is made, 2 for input or options that are refused, and 3 for output that could not be
// written in full.
void RunnerTest::failuresGiveTheirExitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("setupText");
    QTest::addColumn<QByteArray>("eventsText");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const QByteArray good = kSetup;
    // Nothing is expected to listen on port 1 of the local machine, so the connection is refused
    // at once. This row checks the general message, the next one the reason given for it.
    QTest::newRow("no server") << QStringList{"--server", "127.0.0.1:1"} << good << QByteArray()
                               << 1 << "Connection Failed, Please check log file for details";
    // A failed connection's reason, from the client library's log.
    QTest::newRow("connection refused")
        << QStringList{"--server", "127.0.0.1:1"} << good << QByteArray() << 1
        << "zelvane-run: cannot connect to 127.0.0.1:1: Error connecting 127.0.0.1:1: Connection "
           "refused";
    QTest::newRow("host not found")
        << QStringList{"--server", "nosuchhost.invalid"} << good << QByteArray() << 1
        << "zelvane-run: cannot connect to nosuchhost.invalid: Error resolving the server name "
           "nosuchhost.invalid:7313: ";
    // SILENT and PORT are placeholders. The port of the silent server is known only when the row
    // runs, and the test then puts the real address into the argument and into the expected text.
    QTest::newRow("no greeting in time")
        << QStringList{"--server", "SILENT"} << good << QByteArray() << 1
        << "zelvane-run: cannot connect to 127.0.0.1:PORT: No connection to 127.0.0.1:PORT within "
           "3000 ms";
    QTest::newRow("bad setup line") << QStringList{} << QByteArray("-AddEvent \"A\" \"x\" \"\"\r\n")
                                    << QByteArray() << 2 << "Configuration File Error";
    QTest::newRow("missing setup")
        << QStringList{} << QByteArray() << QByteArray() << 2 << "cannot open the setup";
    QTest::newRow("record not creatable")
        << QStringList{"--record", "no/such/folder/record.jsonl"} << good << QByteArray() << 2
        << "cannot create the session record";
    QTest::newRow("summary not creatable")
        << QStringList{"--summary", "no/such/folder/summary.json"} << good << QByteArray() << 2
        << "cannot create the summary";
    QTest::newRow("bad event line")
        << QStringList{"--replay", "events.txt"} << good << QByteArray("Other 7 0\n\nOther x 0\n")
        << 2 << "events.txt:3: ";
    QTest::newRow("bad record line")
        << QStringList{"--replay", "events.txt"} << good << QByteArray("{\"type\":\"match\"}\n")
        << 2 << "events.txt:1: ";
    // Before connecting: a server that is not there does not come into it.
    const QStringList onStop{"--server", "127.0.0.1:1", "--on-stop", "events.txt"};
    QTest::newRow("bad --on-stop delay") << onStop << good << QByteArray("AllOff\n-delay soon\n")
                                         << 2 << "events.txt:2: -delay takes";
    QTest::newRow("bad --on-stop quote")
        << onStop << good << QByteArray("Say \"hi\n") << 2 << "events.txt:1: unmatched";
    QTest::newRow("missing --on-stop file")
        << QStringList{"--server", "127.0.0.1:1", "--on-stop", "none.txt"} << good << QByteArray()
        << 2 << "cannot open none.txt";
    QTest::newRow("bad option") << QStringList{"--speed", "-1"} << good << QByteArray() << 2
                                << "--speed";
    QTest::newRow("port above 65535")
        << QStringList{"--server", "localhost:99999"} << good << QByteArray() << 2
        << "--server: must be HOST or HOST:PORT, with PORT from 1 to 65535";
    QTest::newRow("port 0") << QStringList{"--server", "localhost:0"} << good << QByteArray() << 2
                            << "--server: must be HOST or HOST:PORT, with PORT from 1 to 65535";
    QTest::newRow("duration 0") << QStringList{"--duration", "0"} << good << QByteArray() << 2
                                << "--duration: must be a number above 0";
    QTest::newRow("negative grace") << QStringList{"--grace", "-1"} << good << QByteArray() << 2
                                    << "--grace: must be a number, 0 or above";
    QTest::newRow("empty record") << QStringList{"--record", ""} << good << QByteArray() << 2
                                  << "--record: must name a file";
    // The same file under two spellings, so comparing the arguments as text would not be enough.
    // The test reads the event list afterwards and finds it unchanged, which shows that the record
    // was refused before the file was opened for writing.
    QTest::newRow("record over the replay input")
        << QStringList{"--replay", "events.txt", "--record", "./events.txt"} << good
        << QByteArray("Other 7 0\n") << 2 << "--record: must not name the --replay input";
    // Times and values a replay cannot honour are refused with their line.
    const QStringList replay{"--replay", "events.txt"};
    const QByteArray offsetRefused = "OFFSET_MS must be a number of milliseconds from 0 to";
    for (const char* offset : {"inf", "nan", "1e308", "1e16", "1e400", "1000000001"}) {
        QTest::addRow("offset %s", offset)
            << replay << good << QByteArray("Other 7 0 0\nOther 7 0 ") + offset + "\n"
            << 2 << QString("events.txt:2: " + offsetRefused);
    }
    // The beginning of a match line, left open on purpose. The rows add the remaining fields and
    // the closing brace, so that each differs from a good line in one value only.
    const QByteArray match = R"({"type":"match","received_us":5,"string":"Other",)";
    // A good line with record_us 1. Put first, it makes the bad line the second, and it is the
    // point from which the later record_us values are measured.
    const QByteArray first = match + R"("record_us":1,"id":7,"ttl":0})" + "\n";
    const QByteArray stampRefused = "received_us and record_us must be whole numbers";
    const QByteArray valueRefused = "id and ttl must be whole numbers from 0 to 65535";
    // One bad value per row: numbers that are negative, fractional or too large. 65536 is the
    // first ttl above the range, and 2^60 is refused although it fits a 64-bit integer.
    const struct {
        const char* name;
        QByteArray fields;
        QByteArray error;
    } records[] = {
        {"record_us 1e300", R"("record_us":1e300,"id":7,"ttl":0})", stampRefused},
        {"record_us -1", R"("record_us":-1,"id":7,"ttl":0})", stampRefused},
        {"record_us 2^60", R"("record_us":1152921504606846976,"id":7,"ttl":0})", stampRefused},
        {"id 70000", R"("record_us":9,"id":70000,"ttl":0})", valueRefused},
        {"id -1", R"("record_us":9,"id":-1,"ttl":0})", valueRefused},
        {"id 1.7", R"("record_us":9,"id":1.7,"ttl":0})", valueRefused},
        {"ttl 65536", R"("record_us":9,"id":7,"ttl":65536})", valueRefused},
    };
    for (const auto& record : records) {
        QTest::addRow("record %s", record.name)
            << replay << good << first + match + record.fields + "\n"
            << 2 << QString("events.txt:2: " + record.error);
    }
    // Just over the limit: 1000000000002 - 1 = 1000000000001 microseconds after the first match,
    // where 1000000000 ms are 1000000000000 microseconds. One microsecond less and the line would
    // be within it.
    QTest::newRow("record_us too far after the first")
        << replay << good << first + match + R"("record_us":1000000000002,"id":7,"ttl":0})" + "\n"
        << 2 << "events.txt:2: record_us is more than 1000000000 ms after the first match";
    // Files that cannot be written in full: the session runs, the status says so.
    QTest::newRow("replay with the record on a full device")
        << QStringList{"--replay", "events.txt", "--record", "/dev/full"} << good
        << QByteArray("Other 7 0\n") << 3
        << "zelvane-run: The session record /dev/full cannot be written: No space left on device.";
    QTest::newRow("replay with the summary on a full device")
        << QStringList{"--replay", "events.txt", "--summary", "/dev/full"} << good
        << QByteArray("Other 7 0\n") << 3
        << "zelvane-run: cannot write the summary /dev/full: No space left on device";
    // A line beyond 1 MiB is refused with its number, without being read whole.
    QTest::newRow("replay line over 1 MiB")
        << replay << good << QByteArray("Other 7 0\n") + QByteArray((1 << 20) + 1, 'x') + "\n"
        << 2 << "events.txt:2: the line is longer than 1048576 bytes";
    // 8 MiB of blanks with no line end at all. The refusal must not depend on finding the end of
    // the line; the row before this one has a line of 1048577 bytes, one more than allowed, that
    // does end.
    QTest::newRow("replay record line over 1 MiB")
        << replay << good << first + QByteArray(8 << 20, ' ') << 2
        << "events.txt:2: the line is longer than 1048576 bytes";
    // Speeds that are too small, too large or not finite. The expected text begins with "--", so
    // the test also checks that the complaint stays short.
    for (const char* speed : {"1e-300", "inf", "nan", "0.0001", "2e6"}) {
        QTest::addRow("speed %s", speed) << QStringList{"--speed", speed} + replay << good
                                         << QByteArray("Other 7 0\n") << 2 << "--speed";
    }
}

void RunnerTest::failuresGiveTheirExitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, setupText);
    QFETCH(QByteArray, eventsText);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFile file(setup);
    // init has already written a setup, so the row that wants none has to remove it.
    if (setupText.isEmpty()) {
        QVERIFY(file.remove());
    } else {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(setupText);
        file.close();
    }
    if (!eventsText.isEmpty()) {
        QFile events(directory->filePath(QStringLiteral("events.txt")));
        QVERIFY(events.open(QIODevice::WriteOnly));
        events.write(eventsText);
    }
    // SILENT: a server that takes the connection and never answers it.
    SilentServer silent;
    // Only the row with the placeholder starts the silent server; for the others the object stays
    // unused. It is declared outside the condition so that it is still listening while the runner
    // waits for its greeting.
    const int silentIndex = arguments.indexOf(QStringLiteral("SILENT"));
    if (silentIndex >= 0) {
        QVERIFY(silent.Listen());
        const QString name = QStringLiteral("127.0.0.1:%1").arg(silent.Port());
        arguments[silentIndex] = name;
        // Replaces each occurrence, as the expected message names the address twice.
        error.replace(QStringLiteral("127.0.0.1:PORT"), name);
    }
    RunProcess run(directory->path());
    run.Start(arguments << setup);
    QCOMPARE(run.Finish(), exitCode);
    const QString errors = run.Errors();
    QVERIFY2(errors.contains(error), qPrintable(errors));
    // An option error is one line and the pointer to --help.
    if (error.startsWith(QStringLiteral("--")))
        QVERIFY2(errors.count('\n') <= 2, qPrintable(errors));
    // Whatever the failure, the event list must be as it was written. This matters most for the
    // row where --record names the same file.
    if (!eventsText.isEmpty()) {
        QFile events(directory->filePath(QStringLiteral("events.txt")));
        QVERIFY(events.open(QIODevice::ReadOnly));
        QCOMPARE(events.readAll(), eventsText);
    }
}

// A hundred events, each with a run under way and one waiting, when the session
// ends: a WARNING per event for the dropped runs comes at once. --quiet prints at
// most 10 warnings and errors a second and counts the rest in a note; the
// printed lines and the counted ones are every warning and error of the log.
void RunnerTest::quietKeepsAFloodOfFailuresOffStandardOutput() {
    constexpr int kEvents = 100;
    QByteArray text;
    for (int event = 0; event < kEvents; ++event) {
        // All hundred events have the same string, so one event from the server matches each of
        // them. The response line carries the event's own index, because that is how a setup ties
        // a response to its event.
        text += "-AddEvent \"Burst\" \"\" \"\"\r\n";
        text += "\t-AddEventResponse " + QByteArray::number(event) + " -delay 60000\r\n";
    }
    WriteSetup(text);
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    run.Start({"--server", server.ServerName(), "--quiet", "--grace", "0", setup});
    // --quiet keeps the monitoring line off standard output, so the log file is polled for it. The
    // file may not exist at first, in which case LogFileIn gives an empty name and the condition
    // is false.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(LogFileIn(directory->path())) &&
            ReadAll(LogFileIn(directory->path())).contains("Events monitoring has been turned on."),
        kWait);
    // The first event starts 100 runs that pause for a minute, and the second adds one waiting run
    // behind each. The log then shows 200 matches, and the end of the session has 100 waiting runs
    // to drop.
    server.SendEvent("Burst", 1, 0);
    server.SendEvent("Burst", 1, 1);
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(LogFileIn(directory->path())).count("Event Match Found"),
                              2 * kEvents, kWait);
    run.Terminate();
    QCOMPARE(run.Finish(30000), 0);

    const QRegularExpression note(QStringLiteral(
        R"(^zelvane-run: (\d+) more warnings and errors left out here \(--quiet prints at most )"
        R"(10 a second\); the log file has them all$)"));
    // Each output line is either a note, which adds the number it states, or a printed warning or
    // error, which counts as one. There can be several notes, so their numbers are added up.
    int printed = 0, leftOut = 0;
    for (const QString& line : run.Output()) {
        const QRegularExpressionMatch found = note.match(line);
        if (found.hasMatch())
            leftOut += found.captured(1).toInt();
        else
            ++printed;
    }
    int inLog = 0;
    for (const QByteArray& line : ReadAll(LogFileIn(directory->path())).split('\n'))
        inLog += line.startsWith("-* WARNING *-") || line.startsWith("-*  ERROR  *-") ? 1 : 0;
    // At least one warning per event, for its dropped run. Further warnings, such as those for
    // runs that were cut, may come on top, so this is a lower bound; the exact comparison is the
    // next one.
    QVERIFY2(inLog >= kEvents, qPrintable(QString::number(inLog)));
    QCOMPARE(printed + leftOut, inLog);
    // Without this the test would also pass if nothing had been held back at all.
    QVERIFY2(leftOut > 0, qPrintable(run.Output().join('\n')));
}

// --record /dev/full: the session runs, standard error says at once that the
// record cannot be written, the summary counts the lines that were lost, and the
// exit status tells a script that the data are incomplete.
void RunnerTest::aRecordThatCannotBeWrittenIsToldAndEndsWithItsOwnStatus() {
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    run.Start({"--server", server.ServerName(), "--record", "/dev/full", "--summary",
               "summary.json", setup});
    const QString told = QStringLiteral(
        "zelvane-run: The session record /dev/full cannot be written: No space left on device. "
        "It ends at its last whole line; the session goes on without it.\n");
    // Waited for before the first event is sent: the line that monitoring is on is already a line
    // of the record, so the failure must be told then and not only at the end of the session.
    QTRY_VERIFY_WITH_TIMEOUT(run.Errors().contains(told), kWait);
    server.SendEvent("Other", 7, 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands(), QStringList{"Reward 7"}, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(run.Printed("Response execution complete"), kWait);
    run.Terminate();
    QCOMPARE(run.Finish(), 3);

    const QString errors = run.Errors();
    // Told once, although each later line of the record is lost as well. The lost lines are
    // counted and reported together at the end.
    QCOMPARE(errors.count(told), 1);
    // Monitoring on, the match, the command, the run's end, monitoring off.
    QVERIFY2(errors.contains("zelvane-run: the session record /dev/full is incomplete (No space "
                             "left on device): 5 lines not written\n"),
             qPrintable(errors));
    QCOMPARE(run.Output().filter("The session record /dev/full cannot be written").size(), 1);
    const QJsonObject summary =
        QJsonDocument::fromJson(ReadAll(directory->filePath("summary.json"))).object();
    QCOMPARE(summary["total"].toObject()["completed"].toInt(), 1);
    const QJsonArray incomplete = summary["incomplete_files"].toArray();
    QCOMPARE(incomplete.size(), 1);
    // The JSON summary carries the same facts as the text, so that a script can find out which
    // file is incomplete and by how many lines.
    QCOMPARE(incomplete[0].toObject(), (QJsonObject{{"file", "session record"},
                                                    {"path", "/dev/full"},
                                                    {"error", "No space left on device"},
                                                    {"lines_lost", 5}}));
}

// A disk that fills up in the middle of a session (a file size limit on
// zelvane-run): the record and the log each end at a whole line, each failure is
// told once on standard error, every run is still carried out, and the record's
// check says it was cut.
void RunnerTest::aFullDiskLeavesWholeLinesAndTheSessionGoesOn() {
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    // Enough for the first lines of both files but not for forty runs, so each file hits the limit
    // in the middle of the session. It has to be set before Start, where the child takes it over.
    run.LimitFileSize(6000);
    run.Start({"--server", server.ServerName(), "--record", "record.jsonl", setup});
    QTRY_VERIFY_WITH_TIMEOUT(run.Printed("Events monitoring has been turned on."), kWait);
    constexpr int kEvents = 40;
    for (int event = 0; event < kEvents; ++event) server.SendEvent("Other", 7, event);
    // All forty commands arrive and all forty runs complete although both files are full by then.
    // Standard output is a pipe, which a file size limit does not touch, so the completed runs can
    // still be counted there.
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands().size(), kEvents, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(run.Output().filter("Response execution complete").size(), kEvents,
                              kWait);
    run.Terminate();
    QCOMPARE(run.Finish(), 3);

    const QString errors = run.Errors();
    QCOMPARE(errors.count("zelvane-run: The session record record.jsonl cannot be written: File "
                          "too large."),
             1);
    const QString log = LogFileIn(directory->path());
    QCOMPARE(errors.count("zelvane-run: The log file " + log +
                          " cannot be written: File too large. The log's lines from here on are "
                          "not in the file.\n"),
             1);
    QVERIFY(
        errors.contains("zelvane-run: the session record record.jsonl is incomplete (File too "
                        "large): "));
    QVERIFY(errors.contains("zelvane-run: the log file " + log +
                            " is incomplete (File too "
                            "large): "));

    const QByteArray record = ReadAll(directory->filePath("record.jsonl"));
    // No more than the limit, and ending with a line end: the line that did not fit must not be
    // left there in part.
    QVERIFY(!record.isEmpty() && record.size() <= 6000);
    QVERIFY(record.endsWith('\n'));
    const QByteArray logBytes = ReadAll(log);
    QVERIFY(!logBytes.isEmpty() && logBytes.size() <= 6000);
    QVERIFY(logBytes.endsWith("\r\n"));
    // The line that monitoring went off came after the limit and is missing, so the check must
    // report the record as cut, although each line in it is whole.
    const RecordCheck check = CheckRecord(directory->filePath("record.jsonl"));
    QVERIFY2(check.exitCode == 3, qPrintable(check.errors));
    QCOMPARE(check.summary["end"].toString(), QStringLiteral("cut"));
}

// kill -9 during a run: the record ends at its last line, with a run that has no
// end; the check says the record was cut and counts that run, also when a half
// line follows (as when the machine stops in the middle of a write).
void RunnerTest::theRecordOfAKilledSessionIsReportedCut() {
    WriteSetup(kValveSetup);
    SimProcess server;
    QVERIFY(server.Start());
    RunProcess run(directory->path());
    run.Start({"--server", server.ServerName(), "--record", "record.jsonl", setup});
    QTRY_VERIFY_WITH_TIMEOUT(run.Printed("Events monitoring has been turned on."), kWait);
    server.SendEvent("Valve", 1, 0);
    const QString path = directory->filePath("record.jsonl");
    // Polls the file while the session runs. The line is there during the pause, so the record is
    // written as things happen and not at the end, which is what makes it useful after a kill.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(path).contains("\"type\":\"command\""), kWait);
    run.Signal(SIGKILL);
    // SIGKILL cannot be caught, and QProcess reports such an end as a crash, which Finish turns
    // into -1.
    QCOMPARE(run.Finish(), -1);

    RecordCheck check = CheckRecord(path);
    QVERIFY2(check.exitCode == 3, qPrintable(check.errors));
    QCOMPARE(check.summary["end"].toString(), QStringLiteral("cut"));
    // The valve's run has its match and a command but no end, so it is the one run counted as
    // unended.
    QCOMPARE(check.summary["unended"].toInt(), 1);
    QVERIFY2(check.errors.contains("the record was cut: 1 runs have no end"),
             qPrintable(check.errors));

    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // Neither a closing brace nor a line end: what a write that was broken off leaves behind. The
    // check must tell this from a bad line inside the record and still answer with a cut, not with
    // a Python error.
    file.write(R"({"type":"delay","time_us":17)");
    file.close();
    check = CheckRecord(path);
    QVERIFY2(check.exitCode == 3, qPrintable(check.errors));
    QCOMPARE(check.summary["end"].toString(), QStringLiteral("cut"));
    QVERIFY2(check.errors.contains("the record was cut: its last line is cut short"),
             qPrintable(check.errors));
    QVERIFY(!check.errors.contains("Traceback"));
}

void RunnerTest::checkRecordTellsEndedFromCut_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("gaps");
    // The line end is a separate literal because a raw string would take \n as two characters.
    // Each piece below ends with its own line end, so the rows can put them together in any order.
    const QByteArray on = R"({"type":"monitoring","time_us":1,"on":true})"
                          "\n";
    // A match and its command but no end, so that rows can add the end, leave it out or put it
    // after monitoring went off.
    const QByteArray run =
        R"({"type":"match","time_us":5,"received_us":4,"record_us":3,"event":0,"run":0,)"
        R"("string":"A","id":1,"ttl":0})"
        "\n"
        R"({"type":"command","time_us":6,"event":0,"run":0,"command":"X","sent":true,)"
        R"("reply":"OK","status":0,"reply_us":7})"
        "\n";
    const QByteArray end = R"({"type":"complete","time_us":8,"event":0,"run":0})"
                           "\n";
    const QByteArray off = R"({"type":"monitoring","time_us":9,"on":false})"
                           "\n";
    const QByteArray gap = R"({"type":"gap","time_us":5,"count":120})"
                           "\n";
    QTest::newRow("ended") << on + run + end + off << 0 << "ended" << 0;
    // The end of a run after monitoring went off, as when the end waits for it.
    QTest::newRow("run ended after monitoring off") << on + run + off + end << 0 << "ended" << 0;
    // Two gap lines of 120 events each make 240. The column counts the events that were left out
    // and not the gap lines.
    QTest::newRow("gaps counted, not runs")
        << on + gap + run + gap + end + off << 0 << "ended" << 240;
    QTest::newRow("empty") << QByteArray() << 0 << "empty" << 0;
    QTest::newRow("monitoring still on") << on + run + end << 3 << "cut" << 0;
    // Neither the run nor monitoring has an end here, as after a kill in the middle of a run.
    QTest::newRow("run without end") << on + run << 3 << "cut" << 0;
    QTest::newRow("half a line") << on + run + end + off.left(20) << 3 << "cut" << 0;
    // The broken line is in the middle and whole lines follow it, so the record did end; it is
    // faulty, not cut. That is why the exit code is 1 while the end is still "ended". The gap
    // without a count is judged in the same way.
    QTest::newRow("a line that is no JSON")
        << on + "{\"type\":\"mat\n" + run + end + off << 1 << "ended" << 0;
    QTest::newRow("gap without a count")
        << on + R"({"type":"gap","time_us":5})" + "\n" + off << 1 << "ended" << 0;
}

// The check of a record on records written by hand: a session that ended, one
// that was cut, and gap lines counted apart from the runs.
void RunnerTest::checkRecordTellsEndedFromCut() {
    QFETCH(QByteArray, record);
    QFETCH(int, exitCode);
    QFETCH(QString, end);
    QFETCH(int, gaps);
    const QString path = directory->filePath("record.jsonl");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(record);
    file.close();
    const RecordCheck check = CheckRecord(path);
    QVERIFY2(check.exitCode == exitCode, qPrintable(check.errors));
    QCOMPARE(check.summary["end"].toString(), end);
    QCOMPARE(check.summary["gaps"].toInt(), gaps);
    // Bad input must be answered with a message of the check's own. A Python traceback would mean
    // that the script failed on the record.
    QVERIFY(!check.errors.contains("Traceback"));
}

// Supplies main() with the application object and the run of the test slots. RunnerTest is
// declared in a .cpp file, so the code that moc generates for its Q_OBJECT has to be included at
// the end of this same file.
QTEST_MAIN(RunnerTest)
#include "RunnerTest.moc"
