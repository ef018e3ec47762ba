// ResponseContainer is one event's response list and the worker thread that runs
// it: every counted match (RequestRun) makes the worker run the whole list once,
// in order, sending each command through the client and pausing for "-delay".
//
// Threads: the list operations run on the user-interface thread; RequestRun runs
// on the client library's thread that reads the records; the worker reads the list
// on its own thread. When the worker is idle, RequestRun writes the list's first
// command to the server itself, before the match is announced, and the worker
// takes the run over from there: waiting for the reply and every line about the
// command are the worker's, so the lines keep their order. `responsesLock` guards `responses`; the
// worker copies one command at a time under it, so the list may be edited while a run is in
// progress. `pendingRuns` and `running` are atomic. The destructor stops the worker (a running
// pause is cut short, no further command of the run is sent) and joins it, so no worker ever
// outlives its container.
#pragma once

#include "client/WirelaceClient.h"
#include "core/RunObserver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

    // Starts the worker. Returns 0, or -1 (logged) when the thread cannot be created.
    int InitResponseContainer();

    // Counts one more run of the list and wakes the worker. If the worker is idle
    // and the list opens with a command, that command is written to the server
    // first. announce() runs in between and writes what must come before the run's
    // own lines (the match line). Never waits for a reply: safe on the client's
    // reading thread.
    template <typename Announce>
    void RequestRun(Announce&& announce) {
        SendFirstCommandAhead();
        announce();
        CountRun();
    }
    void RequestRun() {
        RequestRun([] {});
    }
    // Clears `running` and wakes the worker without waiting for it; the destructor
    // joins. Lets an owner stop many workers at once before destroying them. A run
    // cut short this way writes one NOTICE line with the commands it left undone.
    void RequestStop();
    // Forgets the runs that have been counted but not started; a run in progress
    // goes on. Returns how many were forgotten. Safe from any thread.
    int DropPendingRuns();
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
        std::uint64_t sendTime = 0;  // RunObserver::Now() before the write
        VymWirelace::CommandInFlight inFlight;
    };

    // When the worker is idle and the list opens with a command: writes it for the
    // run that CountRun counts next, and leaves it in sentAhead for the worker.
    void SendFirstCommandAhead();
    void CountRun();
    void ResponseProcessingThread();
    void RunResponseList(std::optional<CommandSent> sentAhead);
    // Runs one command of the list; false when the run was stopped meanwhile.
    bool ExecuteCommand(const std::wstring& command);
    bool ExecuteDelay(const std::vector<std::wstring>& tokens);
    void SendToServer(const std::wstring& command);
    // Writes command to the server; the reply is taken by FinishSend.
    CommandSent BeginSend(const std::wstring& command);
    // The "Sending" line, the wait for the reply and the line with its outcome.
    void FinishSend(CommandSent& sent);
    // Pauses for milliseconds unless stopped first; false when stopped.
    bool Pause(int milliseconds);
    bool CopyResponse(size_t position, std::wstring& command) const;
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

    std::thread workerThread;
    std::atomic<bool> running{false};
    std::atomic<int> pendingRuns{0};
    std::atomic<RunObserver*> observer{nullptr};
    std::atomic<int> observedIndex{0};

    // The worker sleeps on `wake` until a run is requested or it is stopped. It
    // starts a run under wakeLock, so a drop never takes the run it is starting.
    std::mutex wakeLock;
    std::condition_variable wake;
    bool runInProgress = false;            // guarded by wakeLock; set by SendFirstCommandAhead too
    std::optional<CommandSent> sentAhead;  // guarded by wakeLock
};
