/*
 * Runs one monitoring session without a window, live or as a replay, from reading the input files
 * to the exit code. Run goes through the setup steps in order and stops at the first that fails;
 * the main loop is then Wait, which sleeps for a signal, handles connection news and updates the
 * status. Client callbacks feed the event table, while lost and resumed connections are only
 * queued, to be acted on by the thread in Run. EndSession winds down the runs while the server can
 * still answer, and Finish closes the files before the summary is written.
 */
#include "runner/HeadlessSession.h"

#include "core/EventCallback.h"
#include "core/ResponseContainer.h"
#include "logging/ComposeMessage.h"
#include "logging/LocalTime.h"
#include "logging/LogFile.h"
#include "logging/TimeStampedFiles.h"
#include "runner/OnStopList.h"
#include "simulator/SimServer.h"
#include "text/SecretFile.h"
#include "text/SystemError.h"
#include "text/Utf8.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

void PrintError(const std::string& text) {
    std::fprintf(stderr, "zelvane-run: %s\n", text.c_str());
    std::fflush(stderr);
}

// The text of the last ERROR line of the client library's log, which says why a
// connection failed ("Error connecting 127.0.0.1:1: Connection refused"); empty
// when there is none.
std::string LastLibraryError(const std::wstring& logPath) {
    // A log that cannot be opened gives no lines, and so an empty result.
    std::ifstream file(PathFromWide(logPath), std::ios::binary);
    std::string line, last;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t tag = line.find(" ERROR ");
        // The tag is 7 characters long: in "12:00 ERROR Refused" it is found at 5, and the text
        // from 12 on is "Refused". Later matches overwrite earlier ones, so the last error wins.
        if (tag != std::string::npos) last = line.substr(tag + 7);
    }
    return last;
}

// How often the end of a session looks whether the runs it waits for have ended.
constexpr std::chrono::milliseconds kEndPoll(10);

// True when SIGINT or SIGTERM arrived within wait (both are blocked, so they
// wait here instead of ending the process).
bool SignalArrived(std::chrono::milliseconds wait) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(wait.count() / 1000);
    // tv_nsec must stay below one second, so the wait is split: 1500 ms becomes 1 s and 500000000
    // ns.
    timeout.tv_nsec = static_cast<long>((wait.count() % 1000) * 1000000);
    // Gives the signal's number, or -1 when the time is up. The signal is consumed, so one Ctrl+C
    // ends one wait and a second one is needed to cut the next phase short.
    return sigtimedwait(&signals, nullptr, &timeout) > 0;
}

}  // namespace

HeadlessSession::HeadlessSession(RunnerOptions options) : options(std::move(options)) {
    // The parameter of the same name has been moved from by now, so the member must be named
    // through this.
    logReceiver.SetQuiet(this->options.quiet);
    record.SetFailureHandler([](const std::wstring& message) { PrintError(ToUtf8(message)); });
    client.SetCallbackFunctionEV(&HeadlessSession::DeliverRecords, this);
    connection.SetRetries(this->options.reconnect);
    // The handler only queues the news, since it may run on another thread; HandleNews does the
    // reconnecting work on the thread of Run.
    connection.SetLostHandler([this](const std::wstring& reason) {
        std::lock_guard guard(newsLock);
        news.push_back(News{true, reason});
    });
    connection.SetResumedHandler([this] {
        std::lock_guard guard(newsLock);
        news.push_back(News{false, std::wstring()});
    });
}

// The callback uses deliveredRecords and eventTable, which are destroyed before client, so it is
// detached first. Run can also return before it reaches Finish, for instance when OpenLogs fails
// after setting the receiver; the observer and the receiver are therefore cleared here too.
HeadlessSession::~HeadlessSession() {
    client.SetCallbackFunctionEV(nullptr, nullptr);
    eventTable.SetRunObserver(nullptr);
    LogFile::SetReceiver(nullptr);
}

void HeadlessSession::DeliverRecords(void* context, VymDataTypes::EventRec* records, int count,
                                     const wchar_t* name) {
    auto* self = static_cast<HeadlessSession*>(context);
    EventCallback(&self->eventTable, records, count, name);
    // Counted after matching: a replay that has seen its records delivered also
    // sees their runs counted.
    self->deliveredRecords += count;
}

int HeadlessSession::Run() {
    // The clock starts before the files are read and the connection is made, so --duration covers
    // the setup as well. With 0 the deadline stays empty and Wait has no time limit.
    if (options.durationSeconds > 0) {
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(options.durationSeconds));
    }
    // The input files are read before the log is opened: a bad one ends the run with kExitSetup
    // and leaves no log files behind.
    std::vector<ReplayEvent> replayEvents;
    if (!options.replay.empty()) {
        std::string error;
        if (ReplayEvents::Read(options.replay, replayEvents, error) != 0) {
            PrintError(options.replay + ":" + error);
            return kExitSetup;
        }
    }
    if (!options.onStop.empty()) {
        std::string error;
        if (OnStopList::Read(options.onStop, onStopCommands, error) != 0) {
            PrintError(options.onStop + ":" + error);
            return kExitSetup;
        }
    }
    if (!options.tokenFile.empty()) {
        std::string token, error;
        if (ReadSecretFile(options.tokenFile, token, error) != 0) {
            PrintError(error);
            return kExitSetup;
        }
        client.SetAccessToken(token);
    }
    if (const int result = OpenLogs()) return result;
    // From here on the log is open, so a failing step skips the later ones but still passes
    // through Finish and the summary.
    int result = LoadSetup();
    if (result == kExitOk) result = StartMetrics();
    if (result == kExitOk) result = OpenRecord();
    if (result == kExitOk) result = options.replay.empty() ? RunLive() : RunReplay(replayEvents);
    Finish();
    // Must follow Finish, which closes the record and the log, and come before End, so that the
    // summary can name the incomplete files.
    const bool incomplete = NoteIncompleteFiles();
    const bool summaryWritten = report.End() == 0;
    // Only a successful result is replaced; a connection or setup failure keeps its own code.
    if (result == kExitOk && (incomplete || !summaryWritten)) result = kExitIncompleteData;
    return result;
}

bool HeadlessSession::NoteIncompleteFiles() {
    bool any = false;
    if (const int error = record.WriteError()) {
        report.NoteIncompleteFile(
            {"session record", options.record, SystemErrorText(error), record.LinesLost()});
        any = true;
    }
    // Checked even when the record failed, so a full disk can put both files in the summary.
    if (const int error = LogFile::GetWriteError()) {
        report.NoteIncompleteFile({"log file", ToUtf8(LogFile::GetFullPath()),
                                   SystemErrorText(error), LogFile::GetLinesLost()});
        any = true;
    }
    return any;
}

int HeadlessSession::OpenLogs() {
    std::error_code error;
    // Normal form: the log's path, as messages show it, has no "/./" in it.
    const std::filesystem::path directory =
        std::filesystem::absolute(std::filesystem::path(options.logDirectory), error)
            .lexically_normal();
    if (error || !std::filesystem::is_directory(directory, error)) {
        PrintError("no log directory " + options.logDirectory);
        return kExitSetup;
    }
    // Taken once, so the two log files carry the same stamp and can be paired by name.
    const std::wstring stamp = LocalTime::Now().FileNameStamp();
    const auto inDirectory = [&](const wchar_t* prefix) {
        return FromUtf8((directory / ToUtf8(prefix + stamp)).string());
    };
    const std::vector<std::wstring> logs = TimeStampedFiles::Create(
        {inDirectory(L"ZelvaneLogFile_"), inDirectory(L"ZelvaneWirelaceLogFile_")});
    LogFile::SetReceiver(&logReceiver);
    // The test for an empty list comes first because logs[0] and logs[1] are read from here on;
    // Create has to give both paths, in the order asked.
    if (logs.empty() || LogFile::SetLogFilename(logs[0]) != 0) {
        PrintError("cannot open the log in " + directory.string());
        return kExitSetup;
    }
    clientLogPath = logs[1];
    client.SetLogFileName(clientLogPath.c_str());
    return kExitOk;
}

int HeadlessSession::LoadSetup() {
    // A failing line shows the configuration error box, which goes to standard
    // error without a window.
    if (configProcessor.ProcessScript(FromUtf8(options.setup)) == 0) return kExitOk;
    std::error_code error;
    // A setup that exists but has a bad line has already been reported by the interpreter; this
    // message is for a path that is no regular file.
    if (!std::filesystem::is_regular_file(std::filesystem::path(options.setup), error))
        PrintError("cannot open the setup " + options.setup);
    return kExitSetup;
}

int HeadlessSession::StartMetrics() {
    if (options.metrics.empty()) return kExitOk;
    MetricsAddress address;
    std::string error;
    if (MetricsAddress::Parse(options.metrics, address, error) != 0) {
        PrintError("--metrics: " + error);
        return kExitSetup;
    }
    // The labels are set before Start, so the first scrape already finds them. The event strings
    // come from the table, which is why LoadSetup must have run.
    metrics.Labels().SetSetup(FromUtf8(options.setup));
    metrics.Labels().SetServer(FromUtf8(options.replay.empty() ? options.server : "replay"));
    metrics.Labels().SetEvents(eventTable);
    if (metrics.Start(address, error) != 0) {
        PrintError("--metrics: " + error);
        return kExitSetup;
    }
    return kExitOk;
}

int HeadlessSession::OpenRecord() {
    std::string error;
    // Created before connecting, so a summary path that cannot be written ends the run now and not
    // after the session.
    if (report.CreateSummaryFile(error) != 0) {
        PrintError("cannot create the summary " + options.summary + ": " + error);
        return kExitSetup;
    }
    // Needs the event count of the loaded setup, and comes before any observer is set.
    statistics.Reserve(eventTable.GetEventCount());
    if (options.record.empty()) {
        eventTable.SetRunObserver(&statistics);
        return kExitOk;
    }
    std::wstring reason;
    if (record.Open(FromUtf8(options.record), reason) != 0) {
        PrintError("cannot create the session record " + options.record + ": " + ToUtf8(reason));
        return kExitSetup;
    }
    // Set only once the record is open, as no observer call may come during Open. The list passes
    // the calls to both the record and the statistics.
    eventTable.SetRunObserver(&recordAndStatistics);
    return kExitOk;
}

int HeadlessSession::ConnectAndMonitor(const std::wstring& serverName) {
    // A failed connect shows "Connection Failed, Please check log file for
    // details", which goes to standard error without a window; the reason, from
    // that log, follows it.
    if (connection.Connect(serverName) != 0) {
        const std::string reason = LastLibraryError(clientLogPath);
        PrintError("cannot connect to " + ToUtf8(serverName) +
                   (reason.empty() ? std::string() : ": " + reason));
        return kExitConnection;
    }
    if (connection.StartMonitoring() != 0) {
        PrintError("cannot monitor the event object of " + ToUtf8(serverName) +
                   " (see the log and the Wirelace log file)");
        return kExitConnection;
    }
    // Reached only once monitoring is on, so a failed connection never begins the report.
    report.Begin(eventTable);
    return kExitOk;
}

int HeadlessSession::RunLive() {
    if (const int result = ConnectAndMonitor(FromUtf8(options.server))) return result;
    // A signal wakes the wait at once; news of the connection is handled after 100 ms at the
    // latest, plus the time the handling itself takes.
    while (Wait(std::chrono::milliseconds(100))) {
    }
    EndSession();
    // Still kExitOk after a signal or the end of --duration; HandleNews changes it when the
    // connection is lost for good.
    return exitCode;
}

int HeadlessSession::RunReplay(const std::vector<ReplayEvent>& events) {
    // Local to this method, so it outlives EndSession and can still answer the last runs and the
    // --on-stop commands.
    SimServer server;
    server.SetLogSink([](const std::string&) {});
    std::string error;
    // Port 0 lets the system pick a free port, which Port() then gives for the connection.
    if (!server.Start("127.0.0.1", 0, error)) {
        PrintError("cannot start the replay server: " + error);
        return kExitConnection;
    }
    if (const int result =
            ConnectAndMonitor(FromUtf8("127.0.0.1:" + std::to_string(server.Port()))))
        return result;

    FeedReplay(server, events);
    EndSession();
    return exitCode;
}

void HeadlessSession::FeedReplay(SimServer& server, const std::vector<ReplayEvent>& events) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    constexpr std::chrono::milliseconds kPoll(1);
    for (size_t i = 0; i < events.size(); ++i) {
        if (options.speed > 0) {
            // Each due time is counted from start, not from the event before, so delays do not add
            // up. An offset of 3000 ms at speed 2 is due 1500 ms after start.
            const Clock::time_point due =
                start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double, std::milli>(events[i].offsetMilliseconds /
                                                                      options.speed));
            for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
                // Rounded up: 0.4 ms left becomes 1 ms. Rounded down it would be 0, and the loop
                // would spin until the event is due.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
                if (!Wait(std::min(left, std::chrono::milliseconds(50)))) return;
            }
        } else {
            // Without a speed the events go one at a time: event i waits until i records have been
            // matched and no run is pending. The delivered count is read first, because it rises
            // only after the runs of those records have been counted.
            while (deliveredRecords.load() < static_cast<long long>(i) || !RunsDone()) {
                if (!Wait(kPoll)) return;
            }
        }
        server.EmitEvent(events[i].event.text, events[i].event.id, events[i].event.ttl);
    }
    // The same wait for the last event, and in a timed replay for all that is still under way, so
    // that EndSession does not cut it off.
    while (deliveredRecords.load() < static_cast<long long>(events.size()) || !RunsDone()) {
        if (!Wait(kPoll)) return;
    }
}

bool HeadlessSession::RunsDone() const {
    return RunsInProgress() == 0;
}

int HeadlessSession::RunsInProgress() const {
    int running = 0;
    for (int index = 0; index < eventTable.GetEventCount(); ++index) {
        // Counts events, not runs: an event with three pending runs adds one.
        if (eventTable.GetPendingRuns(index) != 0) ++running;
    }
    return running;
}

bool HeadlessSession::Wait(std::chrono::milliseconds wait) {
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        // Ends the session without touching exitCode, so reaching --duration is a success.
        if (left.count() <= 0) return false;
        wait = std::min(wait, left);
    }
    // LimitWait may shorten the sleep for the status output, so Wait can return true early;
    // callers loop on their own condition.
    if (SignalArrived(report.LimitWait(wait))) return false;
    const bool goOn = HandleNews();
    // Comes after the news, so the status shows the state the news led to, also when the session
    // is about to end.
    report.Tick(ConnectionStateName());
    return goOn;
}

std::string HeadlessSession::ConnectionStateName() const {
    // The first state that holds is the one named, so a connection that is monitored reads
    // "monitoring" and not "connected".
    if (connection.IsReconnecting()) return "reconnecting";
    if (connection.IsMonitoring()) return "monitoring";
    return connection.IsConnected() ? "connected" : "disconnected";
}

bool HeadlessSession::HandleNews() {
    for (;;) {
        News next;
        {
            // Held only to take one item. The connection is called without the lock, so a handler
            // that queues more news meanwhile does not block; the loop picks that up in order.
            std::lock_guard guard(newsLock);
            if (news.empty()) return true;
            next = std::move(news.front());
            news.pop_front();
        }
        if (!next.lost) {
            connection.FinishReconnect();
        } else if (connection.ConnectionLost(next.reason) ==
                   ServerConnection::LossOutcome::Disconnected) {
            // Any other outcome keeps the session going, with the retries left to the connection.
            exitCode = kExitConnection;
            return false;
        }
    }
}

void HeadlessSession::EndSession() {
    // During the retries this ends them and disconnects.
    // A stream that would not close brings nothing new either: its runs not yet
    // started are dropped all the same.
    // The record ends with monitoring off however the stream fared.
    if (connection.IsMonitoring() && connection.StopMonitoring() != 0) {
        eventTable.DropPendingRuns(DropReason::Stop);
        connection.GiveUpMonitoring();
    }
    LetRunsFinish();
    // After the runs, so that these commands come last, and before Disconnect, because they need
    // the server.
    RunOnStopList();
    if (connection.IsConnected()) connection.Disconnect();
}

void HeadlessSession::LetRunsFinish() {
    const int running = RunsInProgress();
    // Without a connection a run has nothing left to do but fail its commands.
    if (running > 0 && client.IsConnected() && options.graceSeconds > 0) {
        std::fprintf(stderr,
                     "zelvane-run: waiting for %d run%s to finish; Ctrl+C again to cut %s\n",
                     running, running == 1 ? "" : "s", running == 1 ? "it" : "them");
        std::fflush(stderr);
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options.graceSeconds));
        while (RunsInProgress() > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            // The signal wait doubles as the sleep between two looks: at most 10 ms, less near the
            // end of the grace time. Any signal here, or no time left, goes on to the removal
            // below.
            if (left.count() <= 0 || SignalArrived(std::min(left, kEndPoll))) break;
        }
    }
    // What still runs is cut short, each run with its NOTICE line.
    eventTable.RemoveAllEvents();
}

void HeadlessSession::RunOnStopList() {
    if (options.onStop.empty()) return;
    const std::wstring file = FromUtf8(options.onStop);
    if (!client.IsConnected()) {
        LogFile::WriteToLog(LOG_WARNING,
                            ComposeMessage(L"The server is not connected; the end-of-session "
                                           L"commands of %s were not sent",
                                           file));
        return;
    }
    LogFile::WriteToLog(LOG_NOTICE,
                        ComposeMessage(L"Sending the end-of-session commands of %s", file));
    // A list of its own, as LetRunsFinish has already emptied the event table. It is local, so it
    // is gone before EndSession disconnects.
    ResponseContainer list(client);
    for (const std::wstring& command : onStopCommands) list.AddResponse(command);
    list.SetEventString(L"--on-stop");
    // The table's observer is still set, so these commands reach the statistics and the record;
    // with kNoEvent the record writes null as their event.
    list.SetRunObserver(eventTable.GetRunObserver(), RunObserver::kNoEvent);
    if (list.InitResponseContainer() != 0) return;
    std::fprintf(stderr, "zelvane-run: sending the --on-stop commands; Ctrl+C again to cut them\n");
    std::fflush(stderr);
    list.RequestRun();
    // There is no time limit here: the loop ends with the run or with a signal.
    while (list.GetPendingRuns() > 0) {
        if (SignalArrived(kEndPoll)) {
            list.RequestStop();  // the destructor waits for its stop line
            break;
        }
    }
}

void HeadlessSession::Finish() {
    // A session that ended before it monitored has nothing running; one that did
    // has ended in EndSession.
    eventTable.RemoveAllEvents();
    if (connection.IsConnected()) connection.Disconnect();
    // No observer call may come during Close, so the runs are removed and the observer is cleared
    // first.
    eventTable.SetRunObserver(nullptr);
    record.Close();
    // After the record, since Close can still write a failure of the record to the log.
    LogFile::CloseLogFile();
    LogFile::SetReceiver(nullptr);
    // Last, when the receiver is detached and gets no further log lines.
    logReceiver.Flush();
}
