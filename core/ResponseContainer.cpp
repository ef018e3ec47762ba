/*
 * Passes list edits on to the list and turns counted runs into work for a detached worker thread.
 * HandOver closes a run in the queue and starts a worker when the queue asks for one; WorkerLoop
 * then takes work from the queue, lets the runner carry it out and reports dropped runs. Stopping
 * takes two steps, a request and then a wait until no worker is left.
 */
#include "core/ResponseContainer.h"

#include "core/PromptWakeUps.h"
#include "logging/LogFile.h"

#include <system_error>
#include <thread>

ResponseContainer::ResponseContainer(VymWirelace::WirelaceClient& client)
    : runner(client, list, queue) {}

// The detached worker uses this object's members, so they may go only when the queue has no worker
// left. Stopping first keeps that wait from lasting through the rest of the list.
ResponseContainer::~ResponseContainer() {
    RequestStop();
    queue.WaitUntilNoWorker();
}

int ResponseContainer::AddResponse(const std::wstring& command) {
    return list.Add(command);
}

int ResponseContainer::RemoveResponse(int responseIndex) {
    return list.Remove(responseIndex);
}

int ResponseContainer::SetResponse(int responseIndex, const std::wstring& command) {
    return list.Set(responseIndex, command);
}

int ResponseContainer::GetResponse(int responseIndex, std::wstring& out) const {
    return list.Get(responseIndex, out);
}

int ResponseContainer::GetResponseCount() const {
    return list.Count();
}

int ResponseContainer::InitResponseContainer() {
    queue.Start();
    return 0;
}

void ResponseContainer::RequestStop() {
    queue.Stop();
}

// The wait comes first so that a worker still winding down does not find the queue running again
// and carry on with its old run.
void ResponseContainer::ResumeAfterStop() {
    queue.WaitUntilNoWorker();
    queue.Resume();
}

void ResponseContainer::SetEventString(const std::wstring& value) {
    list.SetEventString(value);
}

void ResponseContainer::SetRunObserver(RunObserver* runObserver, int eventIndex) {
    runner.SetRunObserver(runObserver, eventIndex);
}

void ResponseContainer::SetIdleWorkerLimit(std::chrono::milliseconds limit) {
    idleWorkerLimit = limit;
}

int ResponseContainer::DropPendingRuns(DropReason reason) {
    const RunQueue::RunRange dropped = queue.DropWaiting();
    ReportDropped(dropped, reason);
    return dropped.count;
}

// Run numbers in a range are consecutive: first 5 and count 3 report runs 5, 6 and 7, with the
// same time. An empty range does nothing, so callers need not check theirs.
void ResponseContainer::ReportDropped(RunQueue::RunRange runs, DropReason reason) const {
    if (runs.count <= 0) return;
    RunObserver* heard = runner.Observer();
    if (!heard) return;
    const std::uint64_t now = RunObserver::Now();
    for (int i = 0; i < runs.count; ++i)
        heard->OnDropped(runner.ObservedIndex(), runs.first + i, reason, now);
}

void ResponseContainer::HandOver(std::optional<SentCommand> firstSent) {
    const RunQueue::ClosedRun closed = queue.CloseRun(std::move(firstSent));
    if (closed.dropped) ReportDropped({*closed.dropped, 1}, DropReason::Stop);
    if (closed.startWorker) StartWorker();
}

void ResponseContainer::StartWorker() {
    try {
        // Detached: the queue tells when it has ended, and the thread's resources
        // go back to the system as soon as it does, joined or not.
        std::thread(&ResponseContainer::WorkerLoop, this).detach();
        return;
    } catch (const std::system_error&) {
    }
    LogFile::WriteToLog(LOG_ERROR,
                        L"ResponseContainer::InitResponseContainer() - Error, unable to create "
                        L"response processing thread");
    // No worker will come for these runs, so both the one already started and those waiting are
    // reported; otherwise the observer would never hear their end.
    const RunQueue::Forgotten forgotten = queue.WorkerNotStarted();
    if (forgotten.startedRun) ReportDropped({*forgotten.startedRun, 1}, DropReason::NoWorker);
    ReportDropped(forgotten.waiting, DropReason::NoWorker);
}

void ResponseContainer::WorkerLoop() {
    // Where the system does not take it, pauses end as late as its defaults let them.
    PromptWakeUps::LowerTimerSlack();
    for (;;) {
        RunQueue::Work work = queue.WaitForWork(idleWorkerLimit.load());
        switch (work.kind) {
            case RunQueue::Work::Kind::Run:
                runner.Run(work.run, std::move(work.firstSent));
                // Follows Run, so the queue learns of the end only after the run's lines and
                // observer calls are done.
                queue.EndRun();
                break;
            case RunQueue::Work::Kind::Drop:
                ReportDropped(work.dropped, DropReason::Stop);
                break;
            case RunQueue::Work::Kind::End:
                return;  // the container may be gone from here on
        }
    }
}
