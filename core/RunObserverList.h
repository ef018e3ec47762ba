// RunObserverList is a RunObserver that passes every call on to each observer of
// a fixed list, in the list's order: how the session record and the run
// statistics both hear the event table.
//
// Threads: as RunObserver; the list is fixed at construction and only read
// afterwards. The observers are borrowed and must outlive the list.
#pragma once

#include "core/RunObserver.h"

#include <initializer_list>
#include <vector>

class RunObserverList : public RunObserver {
  public:
    RunObserverList(std::initializer_list<RunObserver*> observers) : observers(observers) {}
    RunObserverList(const RunObserverList&) = delete;
    RunObserverList& operator=(const RunObserverList&) = delete;

    void OnMatch(int event, std::uint64_t run, const std::string& recordString,
                 std::uint16_t recordId, std::uint16_t recordTtl, std::uint64_t recordTime,
                 std::uint64_t receivedTime, std::uint64_t matchTime) override {
        for (RunObserver* observer : observers)
            observer->OnMatch(event, run, recordString, recordId, recordTtl, recordTime,
                              receivedTime, matchTime);
    }
    void OnCommand(int event, std::uint64_t run, const std::wstring& command, bool sent,
                   const std::wstring& reply, int replyStatus, std::uint64_t sendTime,
                   std::uint64_t replyTime) override {
        for (RunObserver* observer : observers)
            observer->OnCommand(event, run, command, sent, reply, replyStatus, sendTime, replyTime);
    }
    void OnDelay(int event, std::uint64_t run, int milliseconds, std::uint64_t endTime,
                 std::uint64_t lateMicroseconds) override {
        for (RunObserver* observer : observers)
            observer->OnDelay(event, run, milliseconds, endTime, lateMicroseconds);
    }
    void OnComplete(int event, std::uint64_t run, std::uint64_t time) override {
        for (RunObserver* observer : observers) observer->OnComplete(event, run, time);
    }
    void OnStopped(int event, std::uint64_t run, int commandsLeft, std::uint64_t time) override {
        for (RunObserver* observer : observers) observer->OnStopped(event, run, commandsLeft, time);
    }
    void OnDropped(int event, std::uint64_t run, DropReason reason, std::uint64_t time) override {
        for (RunObserver* observer : observers) observer->OnDropped(event, run, reason, time);
    }
    void OnMonitoring(bool on, std::uint64_t time) override {
        for (RunObserver* observer : observers) observer->OnMonitoring(on, time);
    }
    void OnGap(std::uint64_t count, std::uint64_t time) override {
        for (RunObserver* observer : observers) observer->OnGap(count, time);
    }

  private:
    const std::vector<RunObserver*> observers;
};
