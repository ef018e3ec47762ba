// ResponseContainer is one event's response list and the worker thread that runs
// it: every counted match (RequestRun) makes the worker run the whole list once,
// in order, sending each command through the client and pausing for "-delay".
// The worker starts with the first run requested, so that a table of any size
// costs no threads until its events match.
//
// Threads: the list operations run on the user-interface thread; RequestRun runs
// on the client library's thread that reads the records; the worker reads the list
// on its own thread. When the worker is idle, RequestRun writes the list's first
// command to the server itself, before the match is announced, and the worker
// takes the run over from there: waiting for the reply and every line about the
// command are the worker's, so the lines keep their order. The commands that
// directly follow a command (up to the next pause) are armed on the client with
// it, before it leaves: the client's own thread writes each of them the moment the
// reply before it is read, unless the run was stopped by then, so no thread has to
// wake for the next command to leave. The worker writes the command after a pause
// as soon as the pause is over, and only then the lines about what came before. A
// pause counts from the arrival of the reply before it (or the end of the pause
// before it), and the worker sleeps to that absolute time, asking for prompt
// wake-ups, so the lines written meanwhile do not lengthen it. Runs are numbered
// from 0 in the order they are counted; the observer hears the number with every
// call about a run, and exactly one end of each (complete, stopped or dropped).
// the order they are counted; the observer hears the number with every call
// about a run, and exactly one end of each (complete, stopped or dropped).
// `responsesLock` guards `responses`; the
// worker copies one command at a time under it, so the list may be edited while a run is in
// progress (commands armed to follow a reply were copied when they were armed). `pendingRuns` and
// `running` are atomic. The destructor stops the worker (a running pause is cut short, no further
// command of the run is sent) and joins it, so no worker ever outlives its container.
#pragma once

#include "client/WirelaceClient.h"
#include "core/RunObserver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ResponseContainer {
  public:
    explicit ResponseContainer(VymWirelace::WirelaceClient& client);
    virtual ~ResponseContainer();
    ResponseContainer(const ResponseContainer&) = delete;
    ResponseContainer& operator=(const ResponseContainer&) = delete;

    // The list. Each returns 0, or -1 after logging its refusal.
    int AddResponse(const std::wstring& command);
    int RemoveResponse(int responseIndex);
    int SetResponse(int responseIndex, const std::wstring& command);
    int GetResponse(int responseIndex, std::wstring& out) const;
    int GetResponseCount() const;

    // Readies the container for runs: its worker starts with the first run
    // requested. Returns 0. A worker that cannot be created then is logged as an
    // error once, and the list's runs are counted but never carried out.
    int InitResponseContainer();

    // Counts one more run of the list and wakes the worker. If the worker is idle
    // and the list opens with a command, that command is written to the server
    // first. announce(run) runs in between, with the number of the run being
    // counted, and writes what must come before the run's own lines (the match
    // line). Never waits for a reply: safe on the client's reading thread, the
    // only thread that may call it.
    template <typename Announce>
    void RequestRun(Announce&& announce) {
        if (!workerStarted.load(std::memory_order_acquire)) StartWorker();
        const std::uint64_t run = runsCounted;  // only this thread changes it
        SendFirstCommandAhead();
        announce(run);
        CountRun();
    }
    void RequestRun() {
        RequestRun([](std::uint64_t) {});
    }
    // Clears `running` and wakes the worker without waiting for it; the destructor
    // joins. Lets an owner stop many workers at once before destroying them. A run
    // cut short this way writes one NOTICE line with the commands it left undone;
    // runs counted but not started are dropped (DropReason::Stop).
    void RequestStop();
    // Forgets the runs that have been counted but not started, telling the
    // observer of each with reason; a run in progress goes on. Returns how many
    // were forgotten. Safe from any thread.
    int DropPendingRuns(DropReason reason);
    // The event string the stop line names (8-bit text decoded; empty for *any*).
    void SetEventString(const std::wstring& eventString);

    // The observer of this list's runs (nullptr: none) and the event position it
    // is told. Any thread; a run in progress reports to the one set last.
    void SetRunObserver(RunObserver* runObserver, int eventIndex);

    int GetPendingRuns() const { return pendingRuns.load(); }

  private:
    // A command written to the server whose lines and reply are still to come.
    struct CommandSent {
        std::wstring command;
        bool written = false;
        std::uint64_t sendTime = 0;  // RunObserver::Now() at the write
        VymWirelace::CommandInFlight inFlight;
        // The next command, armed to be written when this one's reply is read.
        std::unique_ptr<CommandSent> chained;
        // Filled by AwaitReply.
        bool replied = false;
        std::wstring reply;
        int replyStatus = 0;          // 0 done, 1 failed (when replied)
        std::uint64_t replyTime = 0;  // RunObserver::Now()'s clock when the reply was read
        // When the reply was read from the server, or when the wait for it failed.
        std::chrono::steady_clock::time_point replyReceived;
    };

    // When the worker is idle and the list opens with a command: writes it for the
    // run that CountRun counts next, and leaves it in sentAhead for the worker.
    void SendFirstCommandAhead();
    void CountRun();
    // Creates the worker of a readied container unless it exists; on failure logs
    // the error and clears `running`.
    void StartWorker();
    void ResponseProcessingThread();
    void RunResponseList(std::optional<CommandSent> sentAhead);
    // With wakeLock held: the number of the run the worker starts next. Runs start
    // in the order they were counted and the ones dropped are always the newest,
    // so the runs still counted form the top of the numbers counted so far.
    std::uint64_t NextRunLocked() const { return runsCounted - pendingRuns.load(); }
    // A "-delay" at position, its pause counted from pauseFrom, which it moves on
    // to the pause's end. When the next response is a command, it (with the ones
    // right after it) is made ready on the client before the pause, written as the
    // pause ends, before the pause's line, and left in next; had the list changed
    // there meanwhile, the commands are taken from it anew. False when the run was
    // stopped during the pause.
    bool ExecuteDelay(const std::vector<std::wstring>& tokens, size_t position,
                      std::chrono::steady_clock::time_point& pauseFrom,
                      std::optional<CommandSent>& next);
    // Writes commands[0] to the server and arms the others to follow it, each
    // linked as the chained command of the one before; the replies are taken by
    // AwaitReply.
    CommandSent BeginSend(const std::vector<std::wstring>& commands);
    // The CommandSent of commands[0], with the others linked to it, from their
    // commands in flight (see BeginSend).
    static CommandSent LinkCommands(const std::vector<std::wstring>& commands,
                                    std::vector<VymWirelace::CommandInFlight>& inFlight,
                                    bool written, std::uint64_t sendTime);
    // True when the responses from position on still begin with commands.
    bool ResponsesStillBeginWith(size_t position, const std::vector<std::wstring>& commands) const;
    // While the run goes on and the response at position is a command (not a
    // pause, and its words parse): writes it and returns it, with the commands
    // right after it armed.
    std::optional<CommandSent> SendAhead(size_t position);
    // The "Sending" line and the wait for the reply; ReportReply writes the line
    // with its outcome. Whatever goes out in between does not wait for that line.
    // Afterwards sent.chained is set only when the armed command went out.
    void AwaitReply(CommandSent& sent);
    void ReportReply(const CommandSent& sent);
    // Sleeps until deadline unless stopped first; false when stopped.
    bool Pause(std::chrono::steady_clock::time_point deadline);
    bool CopyResponse(size_t position, std::wstring& command) const;
    // The responses from position on that can be written ahead: commands, not
    // pauses, up to the first that is not or kMaxArmed of them.
    std::vector<std::wstring> CopyPlainCommands(size_t position) const;
    static constexpr size_t kMaxArmed = 8;
    // With guard holding responsesLock: true when responseIndex names a response;
    // otherwise releases the lock and logs message, composed with (index, last
    // index), as an error.
    bool CheckResponseIndex(std::unique_lock<std::mutex>& guard, int responseIndex,
                            const wchar_t* message) const;
    void LogStoppedRun(size_t position) const;

    VymWirelace::WirelaceClient& client;

    mutable std::mutex responsesLock;
    std::vector<std::wstring> responses;  // guarded by responsesLock
    std::wstring eventString;             // guarded by responsesLock

    std::thread workerThread;  // guarded by wakeLock
    std::atomic<bool> workerStarted{false};
    std::atomic<bool> running{false};
    std::atomic<int> pendingRuns{0};
    std::atomic<RunObserver*> observer{nullptr};
    std::atomic<int> observedIndex{0};
    std::uint64_t currentRun = 0;  // worker thread only: the run in progress

    // The worker sleeps on `wake` until a run is requested or it is stopped. It
    // starts a run under wakeLock, so a drop never takes the run it is starting.
    std::mutex wakeLock;
    std::condition_variable wake;
    bool runInProgress = false;            // guarded by wakeLock; set by SendFirstCommandAhead too
    std::optional<CommandSent> sentAhead;  // guarded by wakeLock
    // Runs counted so far; changed under wakeLock together with pendingRuns, by
    // the reading thread only (which may read it without the lock).
    std::uint64_t runsCounted = 0;
};
