#include "core/RunQueue.h"

#include <utility>

RunQueue::RunQueue() : running(std::make_shared<std::atomic<bool>>(false)), gate(running) {}

void RunQueue::Start() {
    std::lock_guard guard(lock);
    if (phase != Phase::NotStarted) return;
    phase = Phase::Running;
    running->store(true);
}

void RunQueue::Stop() {
    {
        std::lock_guard guard(lock);
        phase = Phase::Stopped;
        running->store(false);
    }
    workAvailable.notify_all();
    stopped.notify_all();
}

void RunQueue::Resume() {
    std::lock_guard guard(lock);
    if (phase != Phase::Stopped) return;
    phase = Phase::Running;
    running->store(true);
}

RunQueue::OpenedRun RunQueue::OpenRun() {
    std::lock_guard guard(lock);
    OpenedRun opened;
    opened.run = counted++;
    opening = true;
    opened.startsNow = phase == Phase::Running && !inProgress && waiting == 0 && !handedOverRun;
    // Started from here on: a drop never takes it, and the worker leaves it be
    // until it is handed over.
    if (opened.startsNow) inProgress = true;
    startedNowRun = opened.startsNow;
    return opened;
}

RunQueue::ClosedRun RunQueue::CloseRun(std::optional<SentCommand> firstSent) {
    ClosedRun closed;
    bool wake = false;
    {
        std::lock_guard guard(lock);
        opening = false;
        if (startedNowRun) {
            handedOverRun = counted - 1;
            handedOverCommand = std::move(firstSent);
            startedNowRun = false;
        } else if (phase == Phase::Stopped && !workerAlive) {
            // Nobody will start it: it ends here.
            closed.dropped = counted - 1;
            return closed;
        } else {
            ++waiting;
        }
        if (phase == Phase::NotStarted) return closed;  // counted only
        if (!workerAlive) {
            workerAlive = true;
            closed.startWorker = true;
        }
        wake = workerWaiting;
    }
    // Only an idle worker waits here; a pausing one is not disturbed.
    if (wake) workAvailable.notify_one();
    return closed;
}

RunQueue::Forgotten RunQueue::WorkerNotStarted() {
    Forgotten forgotten;
    {
        std::lock_guard guard(lock);
        workerAlive = false;
        if (handedOverRun) {
            forgotten.startedRun = handedOverRun;
            handedOverRun.reset();
            handedOverCommand.reset();
            inProgress = false;
        }
        forgotten.waiting = DropWaitingLocked();
    }
    workerGone.notify_all();
    return forgotten;
}

RunQueue::Work RunQueue::WaitForWork(std::chrono::steady_clock::duration idleLimit) {
    Work work;
    std::unique_lock guard(lock);
    const auto idleUntil = std::chrono::steady_clock::now() + idleLimit;
    for (;;) {
        // A run that has started is carried on even when stopped: it ends as
        // stopped after the command that went out.
        if (handedOverRun) {
            work.kind = Work::Kind::Run;
            work.run = *handedOverRun;
            work.firstSent = std::move(handedOverCommand);
            handedOverRun.reset();
            handedOverCommand.reset();
            return work;
        }
        if (phase == Phase::Running && waiting > 0) {
            work.kind = Work::Kind::Run;
            work.run = OldestWaitingLocked();
            --waiting;
            inProgress = true;
            return work;
        }
        // A run still opening is waited for: it may be handed over.
        if (phase == Phase::Stopped && !opening) {
            if (waiting > 0) {
                work.kind = Work::Kind::Drop;
                work.dropped = DropWaitingLocked();
                return work;
            }
            break;
        }
        if (phase == Phase::Running && !opening && waiting == 0 &&
            std::chrono::steady_clock::now() >= idleUntil)
            break;
        workerWaiting = true;
        // Past the idle limit only a run still opening keeps the worker: it waits
        // for that run without a limit.
        if (std::chrono::steady_clock::now() < idleUntil)
            workAvailable.wait_until(guard, idleUntil);
        else
            workAvailable.wait(guard);
        workerWaiting = false;
    }
    workerAlive = false;
    // Under the lock: the owner may destroy the queue as soon as it sees this.
    workerGone.notify_all();
    return work;
}

void RunQueue::EndRun() {
    std::lock_guard guard(lock);
    inProgress = false;
}

void RunQueue::WaitUntilNoWorker() {
    std::unique_lock guard(lock);
    workerGone.wait(guard, [this] { return !workerAlive; });
}

RunQueue::RunRange RunQueue::DropWaitingLocked() {
    RunRange dropped;
    if (waiting <= 0) return dropped;
    dropped.first = OldestWaitingLocked();
    dropped.count = waiting;
    waiting = 0;
    return dropped;
}

RunQueue::RunRange RunQueue::DropWaiting() {
    std::lock_guard guard(lock);
    return DropWaitingLocked();
}

int RunQueue::Pending() const {
    std::lock_guard guard(lock);
    return waiting + (inProgress ? 1 : 0);
}

bool RunQueue::PauseUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock);
    stopped.wait_until(guard, deadline, [this] { return phase == Phase::Stopped; });
    return phase != Phase::Stopped;
}
