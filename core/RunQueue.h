// RunQueue counts the runs of one event's list and hands them to the list's
// worker one after the other, in the order they were counted. Every match opens a
// run (numbered from 0) and closes it once its match line is written; a run that
// the matching thread started itself (its first command went out at once) is
// handed over with that command. A run ends in exactly one way: the worker
// completes it or cuts it short, or it is dropped before it started (the caller
// of the drop tells the observer). The worker waits here for its next run, and
// ends when the queue is stopped or when it has been idle too long; the queue
// says when a new worker is needed. Pauses wait here too, for their end or a stop.
//
// Thread safety: safe for concurrent access from multiple threads (one lock).
// OpenRun and CloseRun come in pairs, one pair at a time per queue. The worker's
// calls (WaitForWork, EndRun) come from one worker at a time.
#pragma once

#include "client/WirelaceWrappers.h"
#include "core/RunObserver.h"
#include "core/SentCommand.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class RunQueue {
  public:
    RunQueue();
    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;

    // Runs numbered from first, count of them.
    struct RunRange {
        std::uint64_t first = 0;
        int count = 0;
    };

    // Lets runs start (until then they are only counted).
    void Start();
    // Lets no further run start; wakes the worker and cuts a pause short.
    void Stop();
    // After Stop, once no worker is left: lets runs start again, their numbers
    // going on from the last one counted. Nothing for a queue never started.
    void Resume();
    bool IsRunning() const { return running->load(); }
    // True while runs may start, for the client to read before each armed command.
    const RunGate& Gate() const { return gate; }

    struct OpenedRun {
        std::uint64_t run = 0;
        // Nothing is in progress or waiting: the run has started, and its first
        // command may leave on the calling thread.
        bool startsNow = false;
    };
    OpenedRun OpenRun();
    struct ClosedRun {
        bool startWorker = false;              // no worker is there to take it: start one
        std::optional<std::uint64_t> dropped;  // stopped before it could start
    };
    // firstSent: for a run that started now, its first command, if it went out.
    ClosedRun CloseRun(std::optional<SentCommand> firstSent);
    // A worker asked for by CloseRun could not be made: the runs waiting for it are
    // forgotten, and the one that started now, if any, with them (its first command
    // may have gone out: its reply is not taken). Returns them for the observer.
    struct Forgotten {
        std::optional<std::uint64_t> startedRun;
        RunRange waiting;
    };
    Forgotten WorkerNotStarted();

    struct Work {
        enum class Kind { Run, Drop, End } kind = Kind::End;
        std::uint64_t run = 0;
        std::optional<SentCommand> firstSent;  // Run: its first command, already out
        RunRange dropped;                      // Drop: runs to report as dropped (stop)
    };
    // Worker: the next thing to do. Run: carry out run, then EndRun. Drop: report,
    // then ask again. End: the worker is no longer counted and must return at once
    // without touching the queue (it may be destroyed from then on).
    Work WaitForWork(std::chrono::steady_clock::duration idleLimit);
    void EndRun();
    // Waits until no worker is left; for the owner's destructor, after Stop.
    void WaitUntilNoWorker();

    // Forgets the runs counted but not started; a run in progress goes on.
    RunRange DropWaiting();
    // Runs waiting or in progress.
    int Pending() const;
    // Sleeps until deadline unless stopped first; false when stopped.
    bool PauseUntil(std::chrono::steady_clock::time_point deadline);

  private:
    enum class Phase { NotStarted, Running, Stopped };
    // With lock held: the number of the oldest waiting run. Runs start in the
    // order they were counted and the ones dropped are always the newest, so the
    // waiting runs are the top of the numbers counted, below one still opening.
    std::uint64_t OldestWaitingLocked() const {
        return counted - (opening ? 1 : 0) - static_cast<std::uint64_t>(waiting);
    }
    RunRange DropWaitingLocked();

    std::shared_ptr<std::atomic<bool>> running;  // true in Phase::Running; changed under lock
    RunGate gate;                                // the same flag, read-only

    mutable std::mutex lock;
    std::condition_variable workAvailable;  // a run closed, or stopped
    std::condition_variable stopped;        // stopped: cuts pauses short
    std::condition_variable workerGone;
    Phase phase = Phase::NotStarted;  // guarded by lock
    std::uint64_t counted = 0;        // guarded by lock: runs numbered so far
    bool opening = false;             // guarded by lock: a run opened, not closed
    int waiting = 0;                  // guarded by lock: closed, not started
    bool inProgress = false;          // guarded by lock: started, not ended
    // Guarded by lock: a run started by the matching thread, to be carried on by
    // the worker, with its first command when that went out.
    std::optional<std::uint64_t> handedOverRun;
    std::optional<SentCommand> handedOverCommand;
    bool startedNowRun = false;  // guarded by lock: the opening run started now
    bool workerAlive = false;    // guarded by lock
    bool workerWaiting = false;  // guarded by lock
};
