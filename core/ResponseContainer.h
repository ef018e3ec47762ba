// ResponseContainer is one event's response list and the worker thread that runs
// it: every counted match (RequestRun) makes the worker run the whole list once,
// in order, sending each command through the client and pausing for "-delay".
// It joins three parts: the list (ResponseList), the runs counted and waiting
// (RunQueue), and their execution (ResponseRunner).
//
// The worker is made for a match when none is there, after that match's first
// command has gone out, and ends after it has been idle for a while (30 s unless
// set), so a table of any size costs threads only for the events that match now;
// runs of one event never overlap, lists of different events run at the same time.
// A worker that cannot be made is an error line, and the runs that waited for it
// are dropped (DropReason::NoWorker).
//
// Threads: the list operations run on the user-interface thread; RequestRun on
// the client library's thread that reads the records while monitoring (one
// thread at a time); the worker on its own thread. When no run is in progress or
// waiting, RequestRun sends the list's first command itself, without ever
// waiting, before the match is announced, and the worker takes the run over from
// there: waiting for the reply and every line about the command are the worker's,
// so the lines keep their order. Runs are numbered from 0 in the order they are
// counted; the observer hears the number with every call about a run, and
// exactly one end of each (complete, stopped or dropped). The destructor stops
// the worker (a running pause is cut short, no further command of the run is
// sent) and waits for it to end, so no worker ever outlives its container.
#pragma once

#include "client/WirelaceClient.h"
#include "core/ResponseList.h"
#include "core/ResponseRunner.h"
#include "core/RunObserver.h"
#include "core/RunQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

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

    // Readies the container for runs: a worker starts with the first run
    // requested. Returns 0. Until then runs are counted but never carried out.
    int InitResponseContainer();

    // Counts one more run of the list and hands it to the worker. If nothing is in
    // progress or waiting and the list opens with a command, that command is sent
    // to the server first when it can leave at once. announce(run) runs in
    // between, with the number of the run being counted, and writes what must
    // come before the run's own lines (the match line). Never waits for the
    // server or for the worker.
    template <typename Announce>
    void RequestRun(Announce&& announce) {
        const RunQueue::OpenedRun opened = queue.OpenRun();
        std::optional<SentCommand> firstSent;
        if (opened.startsNow) firstSent = runner.SendFirstCommands();
        announce(opened.run);
        HandOver(std::move(firstSent));
    }
    void RequestRun() {
        RequestRun([](std::uint64_t) {});
    }
    // Lets no further run start and wakes the worker without waiting for it; the
    // destructor waits. Lets an owner stop many workers at once before destroying
    // them. A run cut short this way writes one NOTICE line with the commands it
    // left undone; runs counted but not started are dropped (DropReason::Stop).
    void RequestStop();
    // After RequestStop: waits for the worker to end, then lets runs start again
    // (numbered on from the last one). Lets an owner cut the runs under way of
    // many lists at once and keep the lists.
    void ResumeAfterStop();
    // Forgets the runs that have been counted but not started, telling the
    // observer of each with reason; a run in progress goes on. Returns how many
    // were forgotten. Safe from any thread.
    int DropPendingRuns(DropReason reason);
    // The event string the stop line names (8-bit text decoded; empty for *any*).
    void SetEventString(const std::wstring& eventString);

    // The observer of this list's runs (nullptr: none) and the event position it
    // is told. Any thread; a run in progress reports to the one set last.
    void SetRunObserver(RunObserver* runObserver, int eventIndex);
    // How long a worker waits for a run before it ends. Any thread; a waiting
    // worker keeps the limit it started waiting with.
    void SetIdleWorkerLimit(std::chrono::milliseconds limit);

    // Runs waiting or in progress.
    int GetPendingRuns() const { return queue.Pending(); }

    static constexpr std::chrono::milliseconds kDefaultIdleWorkerLimit{30000};

  private:
    // Closes the run RequestRun opened, and makes a worker when one is needed.
    void HandOver(std::optional<SentCommand> firstSent);
    // Makes a worker; when it cannot be made, logs the error and drops the runs
    // that waited for it.
    void StartWorker();
    void WorkerLoop();
    void ReportDropped(RunQueue::RunRange runs, DropReason reason) const;

    ResponseList list;
    RunQueue queue;
    ResponseRunner runner;
    std::atomic<std::chrono::milliseconds> idleWorkerLimit{kDefaultIdleWorkerLimit};
};
