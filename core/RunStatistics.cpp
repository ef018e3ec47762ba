#include "core/RunStatistics.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kNoRun = ~std::uint64_t{0};
constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;
constexpr auto kRelaxed = std::memory_order_relaxed;

void Raise(std::atomic<std::uint64_t>& maximum, std::uint64_t value) {
    std::uint64_t seen = maximum.load(kRelaxed);
    while (value > seen && !maximum.compare_exchange_weak(seen, value, kRelaxed)) {
    }
}

// When a run's record arrived. Written by the reading thread only, in the order
// of the runs; a worker reads the slot of its run, which a later arrival may be
// overwriting: `run` says whose `receivedTime` the slot holds, and is read before
// and after it (a sequence lock with the run number as its sequence).
struct Arrival {
    std::atomic<std::uint64_t> run{kNoRun};
    std::atomic<std::uint64_t> receivedTime{0};
};

}  // namespace

// The counters of one position. What the reading thread writes and what the
// worker writes sit on cache lines of their own, so that neither slows the other.
struct RunStatistics::EventCounters {
    alignas(64) std::atomic<std::uint64_t> matches{0};
    std::array<Arrival, kArrivals> arrivals{};

    alignas(64) std::atomic<std::uint64_t> completed{0};
    std::atomic<std::uint64_t> stopped{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> commands{0};
    std::atomic<std::uint64_t> failedCommands{0};
    std::atomic<std::uint64_t> failedRuns{0};
    std::atomic<std::uint64_t> lastLatency{0};
    std::atomic<std::uint64_t> lastLatencyTime{0};
    std::atomic<std::uint64_t> maxLatency{0};
    // One more than the last run whose first command was counted (the worker's).
    std::atomic<std::uint64_t> runsWithCommand{0};
    // One more than the last run whose failed command was counted (the worker's).
    std::atomic<std::uint64_t> runsWithFailure{0};
    std::atomic<std::uint64_t> latencySum{0};
    std::array<std::atomic<std::uint64_t>, LatencyHistogram::kBuckets> latency{};
    // The latencies counted, and the first kExactLatencies of them, each plus 1
    // (0: a slot not written yet). Slot n is written after latencyCount became
    // n + 1, so a reader may find a counted one not written yet, and skips it.
    std::atomic<std::uint64_t> latencyCount{0};
    std::array<std::atomic<std::uint64_t>, RunCounts::kExactLatencies> exactLatencies{};
    std::atomic<std::uint64_t> pauseLatenessSum{0};
    std::array<std::atomic<std::uint64_t>, LatencyHistogram::kBuckets> pauseLateness{};

    void RecordArrival(std::uint64_t run, std::uint64_t time) {
        Arrival& slot = arrivals[run % kArrivals];
        slot.run.store(kNoRun, kRelaxed);
        std::atomic_thread_fence(std::memory_order_release);
        slot.receivedTime.store(time, kRelaxed);
        slot.run.store(run, std::memory_order_release);
    }
    // false when the slot of run holds another run's arrival by now.
    bool FindArrival(std::uint64_t run, std::uint64_t& time) const {
        const Arrival& slot = arrivals[run % kArrivals];
        const std::uint64_t before = slot.run.load(std::memory_order_acquire);
        time = slot.receivedTime.load(kRelaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return before == run && slot.run.load(kRelaxed) == run;
    }

    void CountLatency(std::uint64_t latencyMicroseconds, std::uint64_t sendTime) {
        latency[LatencyHistogram::BucketOf(latencyMicroseconds)].fetch_add(1, kRelaxed);
        lastLatency.store(latencyMicroseconds, kRelaxed);
        lastLatencyTime.store(sendTime, kRelaxed);
        Raise(maxLatency, latencyMicroseconds);
        const std::uint64_t counted = latencyCount.fetch_add(1, kRelaxed);
        if (counted < exactLatencies.size())
            exactLatencies[counted].store(latencyMicroseconds + 1, std::memory_order_release);
        latencySum.fetch_add(latencyMicroseconds, kRelaxed);
    }

    void CountFailure(std::uint64_t run) {
        failedCommands.fetch_add(1, kRelaxed);
        if (runsWithFailure.load(kRelaxed) == run + 1) return;
        runsWithFailure.store(run + 1, kRelaxed);
        failedRuns.fetch_add(1, kRelaxed);
    }

    void CountPauseLateness(std::uint64_t lateMicroseconds) {
        pauseLateness[LatencyHistogram::BucketOf(lateMicroseconds)].fetch_add(1, kRelaxed);
        pauseLatenessSum.fetch_add(lateMicroseconds, kRelaxed);
    }

    // An end is counted with release and read with acquire before the matches:
    // a run read as ended has its match read too.
    void CountEnd(std::atomic<std::uint64_t>& ends) {
        ends.fetch_add(1, std::memory_order_release);
    }

    RunCounts Read() const {
        RunCounts counts;
        counts.completed = completed.load(std::memory_order_acquire);
        counts.stopped = stopped.load(std::memory_order_acquire);
        counts.dropped = dropped.load(std::memory_order_acquire);
        counts.matches = matches.load();
        counts.commands = commands.load();
        counts.failedCommands = failedCommands.load();
        counts.failedRuns = failedRuns.load();
        counts.lastLatency = lastLatency.load();
        counts.lastLatencyTime = lastLatencyTime.load();
        counts.maxLatency = maxLatency.load();
        counts.latencySum = latencySum.load(kRelaxed);
        counts.pauseLatenessSum = pauseLatenessSum.load(kRelaxed);
        for (int bucket = 0; bucket < LatencyHistogram::kBuckets; ++bucket) {
            counts.latency.AddToBucket(bucket, latency[bucket].load(kRelaxed));
            counts.pauseLateness.AddToBucket(bucket, pauseLateness[bucket].load(kRelaxed));
        }
        ReadExactLatencies(counts);
        return counts;
    }

    void ReadExactLatencies(RunCounts& counts) const {
        const std::uint64_t counted = latencyCount.load(std::memory_order_acquire);
        counts.latenciesExact = counted <= exactLatencies.size();
        if (!counts.latenciesExact) return;
        counts.exactLatencies.reserve(static_cast<size_t>(counted));
        for (std::uint64_t slot = 0; slot < counted; ++slot) {
            const std::uint64_t value = exactLatencies[slot].load(std::memory_order_acquire);
            if (value != 0) counts.exactLatencies.push_back(value - 1);
        }
    }

    // The arrivals and the runs with a command or a failure stay: they belong to runs under way.
    void Reset() {
        for (auto* counter : {&matches, &completed, &stopped, &dropped, &commands, &failedCommands,
                              &failedRuns, &lastLatency, &lastLatencyTime, &maxLatency, &latencySum,
                              &pauseLatenessSum, &latencyCount})
            counter->store(0, kRelaxed);
        for (auto& bucket : latency) bucket.store(0, kRelaxed);
        for (auto& bucket : pauseLateness) bucket.store(0, kRelaxed);
        for (auto& slot : exactLatencies) slot.store(0, kRelaxed);
    }
};

struct RunStatistics::Block {
    std::array<EventCounters, kEventsPerBlock> events;
};

RunStatistics::RunStatistics() : blocks(std::make_unique<std::atomic<Block*>[]>(kBlocks)) {}

RunStatistics::~RunStatistics() {
    for (int index = 0; index < kBlocks; ++index) delete blocks[index].load();
}

RunStatistics::EventCounters* RunStatistics::Counters(int event) {
    if (event < 0 || event >= kMaxEvents) return nullptr;
    std::atomic<Block*>& slot = blocks[event / kEventsPerBlock];
    Block* block = slot.load(std::memory_order_acquire);
    if (!block) {
        auto made = std::make_unique<Block>();
        // Another thread may have installed one meanwhile; then that one is used.
        if (slot.compare_exchange_strong(block, made.get(), std::memory_order_acq_rel))
            block = made.release();
    }
    return &block->events[event % kEventsPerBlock];
}

const RunStatistics::EventCounters* RunStatistics::ExistingCounters(int event) const {
    if (event < 0 || event >= kMaxEvents) return nullptr;
    const Block* block = blocks[event / kEventsPerBlock].load(std::memory_order_acquire);
    return block ? &block->events[event % kEventsPerBlock] : nullptr;
}

void RunStatistics::Reserve(int eventCount) {
    for (int event = 0; event < eventCount && event < kMaxEvents; event += kEventsPerBlock)
        Counters(event);
}

RunStatistics::Snapshot RunStatistics::Take(int eventCount, std::uint64_t now) const {
    Snapshot snapshot;
    snapshot.time = now;
    snapshot.events.resize(static_cast<size_t>(std::max(eventCount, 0)));
    for (int event = 0; event < eventCount; ++event) {
        if (const EventCounters* counters = ExistingCounters(event))
            snapshot.events[event] = counters->Read();
        snapshot.total.Add(snapshot.events[event]);
    }
    snapshot.matchesPerSecond = MatchesPerSecond(snapshot.time);
    snapshot.missedEvents = missedEvents.load(kRelaxed);
    snapshot.lastMatchTime = lastMatchTime.load(kRelaxed);
    return snapshot;
}

void RunStatistics::Reset() {
    for (int index = 0; index < kBlocks; ++index) {
        if (Block* block = blocks[index].load(std::memory_order_acquire))
            for (EventCounters& counters : block->events) counters.Reset();
    }
    for (auto& slot : matchSeconds) slot.store(0, kRelaxed);
    missedEvents.store(0, kRelaxed);
    lastMatchTime.store(0, kRelaxed);
}

void RunStatistics::CountMatchSecond(std::uint64_t time) {
    const std::uint64_t second = time / kMicrosecondsPerSecond;
    std::atomic<std::uint64_t>& slot = matchSeconds[second % kSecondSlots];
    const std::uint64_t stamp = (second & 0xFFFFFFFFu) << 32;
    std::uint64_t seen = slot.load(kRelaxed);
    for (;;) {
        const std::uint64_t slotStamp = seen & ~std::uint64_t{0xFFFFFFFFu};
        // A slot holding a later second keeps it; one holding an earlier second
        // starts over for this one.
        if (slotStamp > stamp) return;
        const std::uint64_t next = slotStamp == stamp ? seen + 1 : stamp | 1;
        if (slot.compare_exchange_weak(seen, next, kRelaxed)) return;
    }
}

std::array<std::uint64_t, RunStatistics::kRateSeconds> RunStatistics::MatchesPerSecond(
    std::uint64_t now) const {
    std::array<std::uint64_t, kRateSeconds> perSecond{};
    const std::uint64_t last = now / kMicrosecondsPerSecond;
    for (int ago = 0; ago < kRateSeconds && ago <= static_cast<int>(last); ++ago) {
        const std::uint64_t second = last - static_cast<std::uint64_t>(ago);
        const std::uint64_t slot = matchSeconds[second % kSecondSlots].load(kRelaxed);
        if ((slot >> 32) == (second & 0xFFFFFFFFu))
            perSecond[kRateSeconds - 1 - ago] = slot & 0xFFFFFFFFu;
    }
    return perSecond;
}

void RunStatistics::OnMatch(int event, std::uint64_t run, const std::string&, std::uint16_t,
                            std::uint16_t, std::uint64_t, std::uint64_t receivedTime,
                            std::uint64_t matchTime) {
    CountMatchSecond(matchTime);
    lastMatchTime.store(matchTime, kRelaxed);
    EventCounters* counters = Counters(event);
    if (!counters) return;
    counters->RecordArrival(run, receivedTime);
    counters->matches.fetch_add(1, kRelaxed);
}

void RunStatistics::OnCommand(int event, std::uint64_t run, const std::wstring&, bool sent,
                              const std::wstring&, int replyStatus, std::uint64_t sendTime,
                              std::uint64_t) {
    EventCounters* counters = Counters(event);
    if (!counters) return;
    counters->commands.fetch_add(1, kRelaxed);
    if (!sent || replyStatus != 0) counters->CountFailure(run);
    // Only the run's first command counts a latency.
    if (counters->runsWithCommand.load(kRelaxed) == run + 1) return;
    counters->runsWithCommand.store(run + 1, kRelaxed);
    std::uint64_t receivedTime = 0;
    if (!counters->FindArrival(run, receivedTime) || receivedTime == 0 || sendTime < receivedTime)
        return;
    counters->CountLatency(sendTime - receivedTime, sendTime);
}

void RunStatistics::OnDelay(int event, std::uint64_t, int, std::uint64_t,
                            std::uint64_t lateMicroseconds) {
    if (EventCounters* counters = Counters(event)) counters->CountPauseLateness(lateMicroseconds);
}

void RunStatistics::OnComplete(int event, std::uint64_t, std::uint64_t) {
    if (EventCounters* counters = Counters(event)) counters->CountEnd(counters->completed);
}

void RunStatistics::OnStopped(int event, std::uint64_t, int, std::uint64_t) {
    if (EventCounters* counters = Counters(event)) counters->CountEnd(counters->stopped);
}

void RunStatistics::OnDropped(int event, std::uint64_t, DropReason, std::uint64_t) {
    if (EventCounters* counters = Counters(event)) counters->CountEnd(counters->dropped);
}

void RunStatistics::OnMonitoring(bool, std::uint64_t) {}

void RunStatistics::OnGap(std::uint64_t count, std::uint64_t) {
    missedEvents.fetch_add(count, kRelaxed);
}
