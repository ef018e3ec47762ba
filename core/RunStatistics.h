// RunStatistics counts what the road of every event did, as the event table's
// RunObserver (next to the session record, through a RunObserverList): per table
// position the matches, the runs completed, stopped and dropped, the commands and
// the ones that failed, and the latency from a record's arrival to its run's
// first command; for all events the matches of every second of the last minute
// and the events the server did not deliver.
// The statistics window and zelvane-run's summary and status lines read it.
//
// Threads: the observer calls come from the client's reading thread, the
// workers and the owner's thread, all at once; each only adds to atomic counters
// of its own event (no lock, no wait, nothing that blocks), so it costs the road
// a handful of uncontended atomic operations. Take and Reset are safe from any
// thread at any time: a reading taken while runs go on may see one counter of a
// run moved and another not yet. The latency of a run is found through a ring
// of the last kArrivals arrivals of its event: a run that starts when more than
// that many of its event's later matches have arrived counts no latency.
// An event's first RunCounts::kExactLatencies latencies are kept one by one, so
// that its quantiles are exact until then; a reading taken while a Reset meets
// a run's first command may keep one latency from before the Reset.
//
// Memory: counters for 16 positions at a time (about 8 KiB each) are made the
// first time one of them is heard of, or ahead by Reserve, and kept until the
// object goes. Positions from kMaxEvents on are not counted. Copying is deleted.
#pragma once

#include "core/RunCounts.h"
#include "core/RunObserver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class RunStatistics : public RunObserver {
  public:
    static constexpr int kMaxEvents = 1 << 16;
    static constexpr int kArrivals = 128;
    static constexpr int kRateSeconds = 60;

    // A reading of the counters.
    struct Snapshot {
        std::uint64_t time = 0;         // when it was taken, microseconds since 1970
        std::vector<RunCounts> events;  // by table position
        RunCounts total;                // of the events read
        // Matches of all events per second, oldest first; the last is the second
        // that time falls in (so far).
        std::array<std::uint64_t, kRateSeconds> matchesPerSecond{};
        std::uint64_t missedEvents = 0;   // not delivered by the server (gaps)
        std::uint64_t lastMatchTime = 0;  // microseconds since 1970; 0: no match yet
    };

    RunStatistics();
    ~RunStatistics() override;
    RunStatistics(const RunStatistics&) = delete;
    RunStatistics& operator=(const RunStatistics&) = delete;

    // Makes the counters of positions 0..eventCount-1 now, so that no event's
    // first match makes them on its road.
    void Reserve(int eventCount);
    // The counters of positions 0..eventCount-1 (the table's size), with the
    // matches per second of the minute up to now (microseconds since 1970).
    Snapshot Take(int eventCount, std::uint64_t now = Now()) const;
    // The matches of all events per second, oldest first, of the minute whose
    // last second is the one now falls in.
    std::array<std::uint64_t, kRateSeconds> MatchesPerSecond(std::uint64_t now) const;
    // Starts every count again from 0.
    void Reset();

    void OnMatch(int event, std::uint64_t run, const std::string& recordString,
                 std::uint16_t recordId, std::uint16_t recordTtl, std::uint64_t recordTime,
                 std::uint64_t receivedTime, std::uint64_t matchTime) override;
    void OnCommand(int event, std::uint64_t run, const std::wstring& command, bool sent,
                   const std::wstring& reply, int replyStatus, std::uint64_t sendTime,
                   std::uint64_t replyTime) override;
    void OnDelay(int event, std::uint64_t run, int milliseconds, std::uint64_t endTime,
                 std::uint64_t lateMicroseconds) override;
    void OnComplete(int event, std::uint64_t run, std::uint64_t time) override;
    void OnStopped(int event, std::uint64_t run, int commandsLeft, std::uint64_t time) override;
    void OnDropped(int event, std::uint64_t run, DropReason reason, std::uint64_t time) override;
    void OnMonitoring(bool on, std::uint64_t time) override;
    void OnGap(std::uint64_t count, std::uint64_t time) override;

  private:
    struct EventCounters;
    struct Block;

    // The counters of position event, made if need be; nullptr beyond kMaxEvents.
    EventCounters* Counters(int event);
    // The counters of position event if they were ever made, else nullptr.
    const EventCounters* ExistingCounters(int event) const;
    void CountMatchSecond(std::uint64_t time);

    static constexpr int kEventsPerBlock = 16;
    static constexpr int kBlocks = kMaxEvents / kEventsPerBlock;
    // Made on first use (by whichever thread installs one first) and never moved.
    std::unique_ptr<std::atomic<Block*>[]> blocks;
    // One slot per second: the second (since 1970) in the upper 32 bits and its
    // matches in the lower 32; slot second % kSecondSlots.
    static constexpr int kSecondSlots = 64;
    std::array<std::atomic<std::uint64_t>, kSecondSlots> matchSeconds{};
    std::atomic<std::uint64_t> missedEvents{0};
    std::atomic<std::uint64_t> lastMatchTime{0};  // written by the reading thread only
};
