// RunObserver hears what the log says about the road of an event, as data: a
// record matched an event, a command went out (with its reply), a pause ended, a
// run completed, was cut short or was dropped before it started, monitoring
// went on or off, and events the server did not deliver. The session record and the run statistics
// implement it; the event table holds at most one (RunObserverList passes the calls on to several)
// and hands it to its response containers.
//
// Runs: every match counts one run of its event's list, numbered per event from 0
// in the order of the matches. Every call about a run names its event and run
// number, and every counted run ends in exactly one OnComplete, OnStopped or
// OnDropped.
//
// Threads: OnMatch is called on the client library's delivery thread, the run
// calls on each event's worker thread, OnGap on the delivery thread too,
// OnMonitoring on the thread that starts or
// stops monitoring; several may come at once, so an implementation must be safe
// from any thread and must return quickly (it sits on the road of an event). It
// must not write to the log. The observer is borrowed and must outlive the event
// table that holds it (or be replaced by nullptr while no run is in progress).
//
// Times are microseconds since 1970 UTC, the clock of the event records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Why runs that were counted never started.
enum class DropReason {
    Stop,        // monitoring was stopped (or the worker ended)
    Disconnect,  // the operator disconnected
    Lost,        // the connection was lost
    NoWorker,    // no thread could be made to carry it out
};

class RunObserver {
  public:
    // The event position of a run of commands that belongs to no event of the
    // table (zelvane-run's --on-stop commands).
    static constexpr int kNoEvent = -1;

    virtual ~RunObserver() = default;

    // event: the matching event's table position; run: the run this match
    // counted; recordString: the record's 8-bit string; recordId, recordTtl,
    // recordTime: the record's own fields; receivedTime: when the client handed
    // the batch over; matchTime: when it matched, before the run's first command
    // was written.
    virtual void OnMatch(int event, std::uint64_t run, const std::string& recordString,
                         std::uint16_t recordId, std::uint16_t recordTtl, std::uint64_t recordTime,
                         std::uint64_t receivedTime, std::uint64_t matchTime) = 0;
    // sent: the server replied (reply, replyStatus and replyTime are then
    // filled); replyStatus: the reply's status, 0 (done) or 1 (failed).
    virtual void OnCommand(int event, std::uint64_t run, const std::wstring& command, bool sent,
                           const std::wstring& reply, int replyStatus, std::uint64_t sendTime,
                           std::uint64_t replyTime) = 0;
    // A "-delay" pause of milliseconds ended at endTime, lateMicroseconds after
    // it was due.
    virtual void OnDelay(int event, std::uint64_t run, int milliseconds, std::uint64_t endTime,
                         std::uint64_t lateMicroseconds) = 0;
    virtual void OnComplete(int event, std::uint64_t run, std::uint64_t time) = 0;
    // A run cut short with commandsLeft commands not carried out.
    virtual void OnStopped(int event, std::uint64_t run, int commandsLeft, std::uint64_t time) = 0;
    // A counted run that will never start.
    virtual void OnDropped(int event, std::uint64_t run, DropReason reason, std::uint64_t time) = 0;
    virtual void OnMonitoring(bool on, std::uint64_t time) = 0;
    // count events the server did not deliver, in their place among the records.
    virtual void OnGap(std::uint64_t count, std::uint64_t time) = 0;

    static std::uint64_t Now() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
};
