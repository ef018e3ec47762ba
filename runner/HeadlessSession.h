// HeadlessSession is one run of zelvane-run: it opens the log (also echoed to
// standard output), loads the setup, opens the session record, connects and
// monitors through the same ServerConnection as the window, and runs until
// SIGINT or SIGTERM, the end of --duration, a lost connection without retries,
// or the end of a replay. A record or log that cannot be written is told on
// standard error at once; the session goes on, and ends with kExitIncompleteData. Then it stops
// monitoring, drops the runs not yet started, gives the runs in progress up to --grace seconds to
// end (a further signal cuts them short), sends the --on-stop commands while the server is
// connected, disconnects, closes the log and prints the summary
// (SessionReport). With --metrics it serves /metrics (MetricsServer) from the
// loaded setup to its end. A replay runs the simulator's core on a loopback port in this
// process and feeds it the events of the replay file; its end comes while that
// server still runs.
//
// Ownership: owns the process-wide objects of a session (client, record, event
// table, interpreter, connection), created in that order so that the workers stop
// before the record and the client go. Threads: Run belongs to the main thread,
// which must have SIGINT and SIGTERM blocked (in every thread) before any thread
// starts; the news of a lost or restored connection comes from other threads
// through a locked queue.
#pragma once

#include "client/EventRec.h"
#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/RunObserverList.h"
#include "core/RunStatistics.h"
#include "core/ServerConnection.h"
#include "metrics/MetricsServer.h"
#include "record/SessionRecord.h"
#include "runner/ReplayEvents.h"
#include "runner/RunnerOptions.h"
#include "runner/SessionReport.h"
#include "runner/StdoutLogReceiver.h"
#include "script/CommandProcessor.h"
#include "script/ConfigFileProcessor.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SimServer;

class HeadlessSession {
  public:
    // Exit codes.
    static constexpr int kExitOk = 0;
    static constexpr int kExitConnection = 1;  // no connection at start, or lost without retries
    static constexpr int kExitSetup = 2;       // setup, record, replay, token file or log
    // The session ran, but its record, log or --summary file could not be written
    // in full (a full disk): the data are incomplete. Given only where the session
    // would have ended with kExitOk.
    static constexpr int kExitIncompleteData = 3;

    explicit HeadlessSession(RunnerOptions options);
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    // Runs the whole session; returns the process's exit code.
    int Run();

  private:
    struct News {
        bool lost = false;  // false: monitoring can resume
        std::wstring reason;
    };

    int OpenLogs();
    int LoadSetup();
    int OpenRecord();
    // Serves /metrics when --metrics asked for it.
    int StartMetrics();
    int ConnectAndMonitor(const std::wstring& serverName);
    int RunLive();
    int RunReplay(const std::vector<ReplayEvent>& events);
    // Emits the events on their schedule until the last run has ended or the
    // session must end.
    void FeedReplay(SimServer& server, const std::vector<ReplayEvent>& events);
    // The end of a session, while a server may still answer: monitoring off, the
    // runs counted but not started dropped, the runs in progress let finish.
    void EndSession();
    void LetRunsFinish();
    // The --on-stop commands, run as one run of a list of their own.
    void RunOnStopList();
    // Waits up to wait for a signal, handling the connection's news meanwhile.
    // False when the session must end (signal, duration, loss); exitCode says how.
    bool Wait(std::chrono::milliseconds wait);
    bool HandleNews();
    bool RunsDone() const;
    // Events whose list is being run (after the pending runs were dropped).
    int RunsInProgress() const;
    std::string ConnectionStateName() const;
    void Finish();
    // Notes the files that could not be written in full in the summary; true when
    // there were any.
    bool NoteIncompleteFiles();

    static void DeliverRecords(void* context, VymDataTypes::EventRec* records, int count,
                               const wchar_t* name);

    RunnerOptions options;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::vector<std::wstring> onStopCommands;
    std::wstring clientLogPath;  // the client library's log
    int exitCode = kExitOk;

    StdoutLogReceiver logReceiver;
    VymWirelace::WirelaceClient client;
    SessionRecord record;
    RunStatistics statistics;
    RunObserverList recordAndStatistics{&record, &statistics};
    EventProcessor eventTable{client};
    CommandProcessor commandProcessor{eventTable};
    ConfigFileProcessor configProcessor{eventTable, commandProcessor};
    ServerConnection connection{client, eventTable};
    SessionReport report{statistics, options.statusSeconds, options.summary};
    MetricsServer metrics{statistics, connection};

    std::atomic<long long> deliveredRecords{0};
    std::mutex newsLock;
    std::deque<News> news;  // guarded by newsLock
};
