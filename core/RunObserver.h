// RunObserver hears what the log says about the road of an event, as data: a
// record matched an event, a command went out (with its reply), a pause ended, a
// run completed or was cut short, and monitoring went on or off. The session
// record implements it; the event table holds at most one and hands it to its
// response containers.
//
// Threads: OnMatch is called on the client library's delivery thread, the run
// calls on each event's worker thread, OnMonitoring on the thread that starts or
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

class RunObserver {
  public:
    // The event position of a run of commands that belongs to no event of the
    // table (zelvane-run's --on-stop commands).
    static constexpr int kNoEvent = -1;

    virtual ~RunObserver() = default;

    // event: the matching event's table position; recordString: the record's
    // 8-bit string; recordId, recordTtl, recordTime: the record's own fields;
    // receivedTime: when the client handed the batch over; matchTime: now.
    virtual void OnMatch(int event, const std::string& recordString, std::uint16_t recordId,
                         std::uint16_t recordTtl, std::uint64_t recordTime,
                         std::uint64_t receivedTime, std::uint64_t matchTime) = 0;
    // sent: the server replied (reply and replyTime are then filled).
    virtual void OnCommand(int event, const std::wstring& command, bool sent,
                           const std::wstring& reply, std::uint64_t sendTime,
                           std::uint64_t replyTime) = 0;
    // A "-delay" pause of milliseconds ended at endTime.
    virtual void OnDelay(int event, int milliseconds, std::uint64_t endTime) = 0;
    virtual void OnComplete(int event, std::uint64_t time) = 0;
    // A run cut short with commandsLeft commands not carried out.
    virtual void OnStopped(int event, int commandsLeft, std::uint64_t time) = 0;
    virtual void OnMonitoring(bool on, std::uint64_t time) = 0;

    static std::uint64_t Now() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
};
