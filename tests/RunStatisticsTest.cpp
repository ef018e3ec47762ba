// The run statistics on their own: the latency buckets and their quantiles, the
// counts of a road told call by call, Reset, the matches of each second, and
// many threads counting while another reads.
#include "core/RunStatistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kStart = 1'765'000'000'000'000;  // a whole second, in microseconds

// One run told as the road tells it: the match, then commands sent at the given
// offsets after the arrival (each answered with status), then how it ended.
struct ToldRun {
    int event;
    std::uint64_t run;
    std::uint64_t arrival;
    std::vector<std::uint64_t> commandOffsets;
};

void TellMatch(RunStatistics& statistics, int event, std::uint64_t run, std::uint64_t arrival) {
    statistics.OnMatch(event, run, "Trial", 1, 0, arrival - 50, arrival, arrival + 2);
}

void TellCommand(RunStatistics& statistics, int event, std::uint64_t run, std::uint64_t sendTime,
                 bool sent = true, int status = 0) {
    statistics.OnCommand(event, run, L"-A", sent, L"OK", status, sendTime, sendTime + 10);
}

TEST(LatencyHistogramTest, EveryValueFallsInABucketAtMostAnEighthWide) {
    int previous = -1;
    for (std::uint64_t value = 0; value < (std::uint64_t{1} << 30); value = value * 9 / 8 + 1) {
        const int bucket = LatencyHistogram::BucketOf(value);
        SCOPED_TRACE(value);
        ASSERT_GE(bucket, previous);
        previous = bucket;
        EXPECT_LE(LatencyHistogram::BucketLow(bucket), value);
        EXPECT_GT(LatencyHistogram::BucketHigh(bucket), value);
        const std::uint64_t width =
            LatencyHistogram::BucketHigh(bucket) - LatencyHistogram::BucketLow(bucket);
        EXPECT_TRUE(width == 1 || width * 8 <= LatencyHistogram::BucketLow(bucket));
    }
    // The buckets follow each other without a gap.
    for (int bucket = 1; bucket < LatencyHistogram::kBuckets; ++bucket)
        EXPECT_EQ(LatencyHistogram::BucketLow(bucket), LatencyHistogram::BucketHigh(bucket - 1));
    EXPECT_EQ(LatencyHistogram::BucketOf(~std::uint64_t{0}), LatencyHistogram::kBuckets - 1);
}

struct QuantileCase {
    const char* name;
    double fraction;
    std::uint64_t expected;  // of the values 1..1000 µs
};

class LatencyQuantileTest : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(LatencyQuantileTest, QuantilesAreWithinHalfABucket) {
    LatencyHistogram histogram;
    for (std::uint64_t value = 1; value <= 1000; ++value) histogram.Add(value);
    const std::uint64_t found = histogram.Quantile(GetParam().fraction);
    EXPECT_NEAR(static_cast<double>(found), static_cast<double>(GetParam().expected),
                static_cast<double>(GetParam().expected) * 0.0625 + 1);
}

INSTANTIATE_TEST_SUITE_P(Fractions, LatencyQuantileTest,
                         ::testing::Values(QuantileCase{"lowest", 0.0, 1},
                                           QuantileCase{"median", 0.5, 500},
                                           QuantileCase{"p90", 0.9, 900},
                                           QuantileCase{"p99", 0.99, 990},
                                           QuantileCase{"highest", 1.0, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LatencyHistogramTest, CoarserBinsCountEveryValueOnce) {
    LatencyHistogram histogram;
    for (std::uint64_t value : {5u, 15u, 99u, 150u, 999u, 5000u, 2000000u}) histogram.Add(value);
    EXPECT_EQ(histogram.CountBetween(0, 100), 3u);
    EXPECT_EQ(histogram.CountBetween(100, 1000), 2u);
    EXPECT_EQ(histogram.CountBetween(1000, 1000000), 1u);
    EXPECT_EQ(histogram.CountBetween(0, ~std::uint64_t{0}), 7u);
}

TEST(LatencyHistogramTest, AnIntervalIsTheLaterCountsLessTheEarlier) {
    LatencyHistogram earlier, later;
    for (int i = 0; i < 100; ++i) earlier.Add(10);
    later = earlier;
    for (int i = 0; i < 3; ++i) later.Add(5000);
    later.Subtract(earlier);
    EXPECT_EQ(later.Count(), 3u);
    EXPECT_NEAR(static_cast<double>(later.Quantile(0.5)), 5000.0, 5000 * 0.0625);
    EXPECT_EQ(LatencyHistogram().Quantile(0.5), 0u);
}

TEST(RunStatisticsTest, ARoadToldCallByCallAddsUp) {
    RunStatistics statistics;
    // Event 0: four runs; the first command of each 100, 200, 300 and 400 µs after
    // its arrival (later commands do not count), one reply failed, one unanswered.
    for (std::uint64_t run = 0; run < 4; ++run) {
        const std::uint64_t arrival = kStart + run * 1000;
        TellMatch(statistics, 0, run, arrival);
        TellCommand(statistics, 0, run, arrival + 100 * (run + 1));
        TellCommand(statistics, 0, run, arrival + 900, run != 1, run == 2 ? 1 : 0);
    }
    // Two pauses, ended 120 and 30 µs after they were due.
    statistics.OnDelay(0, 0, 5, kStart + 4000, 120);
    statistics.OnDelay(0, 3, 5, kStart + 4500, 30);
    statistics.OnComplete(0, 0, kStart + 5000);
    statistics.OnComplete(0, 1, kStart + 5000);
    statistics.OnStopped(0, 2, 1, kStart + 5000);
    // Run 3 still running; event 2 dropped its only run; event 1 never matched.
    TellMatch(statistics, 2, 0, kStart + 6000);
    statistics.OnDropped(2, 0, DropReason::Lost, kStart + 6100);

    const RunStatistics::Snapshot snapshot = statistics.Take(3);
    ASSERT_EQ(snapshot.events.size(), 3u);
    const RunCounts& first = snapshot.events[0];
    EXPECT_EQ(first.matches, 4u);
    EXPECT_EQ(first.completed, 2u);
    EXPECT_EQ(first.stopped, 1u);
    EXPECT_EQ(first.RunsInProgress(), 1u);
    EXPECT_EQ(first.commands, 8u);
    EXPECT_EQ(first.failedCommands, 2u);
    EXPECT_EQ(first.failedRuns, 2u);  // runs 1 and 2
    EXPECT_EQ(first.latency.Count(), 4u);
    EXPECT_EQ(first.latencySum, 1000u);
    EXPECT_EQ(first.pauseLateness.Count(), 2u);
    EXPECT_EQ(first.pauseLatenessSum, 150u);
    EXPECT_EQ(first.pauseLateness.CountBetween(100, 200), 1u);
    EXPECT_EQ(first.maxLatency, 400u);
    EXPECT_EQ(first.lastLatency, 400u);
    EXPECT_NEAR(static_cast<double>(first.LatencyQuantile(0.5)), 200, 200 * 0.0625);
    EXPECT_NEAR(static_cast<double>(first.LatencyQuantile(0.99)), 400, 400 * 0.0625);
    EXPECT_LE(first.LatencyQuantile(1.0), 400u);  // never above the largest
    EXPECT_EQ(snapshot.events[1].matches, 0u);
    EXPECT_EQ(snapshot.events[2].dropped, 1u);
    EXPECT_EQ(snapshot.events[2].latency.Count(), 0u);
    EXPECT_EQ(snapshot.total.matches, 5u);
    EXPECT_EQ(snapshot.total.RunsEnded(), 4u);
    EXPECT_EQ(snapshot.total.RunsInProgress(), 1u);
    EXPECT_EQ(snapshot.total.latency.Count(), 4u);
    EXPECT_EQ(snapshot.total.failedRuns, 2u);
    EXPECT_EQ(snapshot.total.pauseLatenessSum, 150u);
    EXPECT_EQ(snapshot.lastMatchTime, kStart + 6002);  // event 2's match
}

TEST(RunStatisticsTest, ARunThatStartsLongAfterItsArrivalWasOverwrittenCountsNoLatency) {
    RunStatistics statistics;
    const std::uint64_t behind = RunStatistics::kArrivals + 1;
    for (std::uint64_t run = 0; run <= behind; ++run) TellMatch(statistics, 0, run, kStart + run);
    TellCommand(statistics, 0, 0, kStart + 5000);       // its arrival's slot is reused
    TellCommand(statistics, 0, behind, kStart + 5000);  // its arrival is there
    const RunCounts counts = statistics.Take(1).events[0];
    EXPECT_EQ(counts.latency.Count(), 1u);
    EXPECT_EQ(counts.maxLatency, 5000 - behind);
}

TEST(RunStatisticsTest, ResetStartsTheCountsAgainButKeepsTheRunsUnderWay) {
    RunStatistics statistics;
    const std::uint64_t start = RunObserver::Now();
    TellMatch(statistics, 0, 0, start);
    TellCommand(statistics, 0, 0, start + 100);
    statistics.OnDelay(0, 0, 1, start + 150, 40);
    statistics.OnComplete(0, 0, start + 200);
    TellMatch(statistics, 0, 1, start + 300);
    statistics.Reset();
    TellCommand(statistics, 0, 1, start + 350);  // run 1's arrival is still known
    const RunStatistics::Snapshot snapshot = statistics.Take(1);
    const RunCounts& counts = snapshot.events[0];
    EXPECT_EQ(counts.matches, 0u);
    EXPECT_EQ(counts.completed, 0u);
    EXPECT_EQ(counts.commands, 1u);
    EXPECT_EQ(counts.latency.Count(), 1u);
    EXPECT_EQ(counts.maxLatency, 50u);
    EXPECT_EQ(counts.pauseLateness.Count(), 0u);
    EXPECT_EQ(counts.pauseLatenessSum, 0u);
    EXPECT_EQ(snapshot.lastMatchTime, 0u);
    for (std::uint64_t count : snapshot.matchesPerSecond) EXPECT_EQ(count, 0u);
}

TEST(RunStatisticsTest, MatchesOfTheLastMinuteCountPerSecond) {
    RunStatistics statistics;
    const std::uint64_t now = RunObserver::Now();
    const std::uint64_t second = 1'000'000;
    // Three this second, one two seconds ago, five 59 s ago, and some older ones
    // told late (one of them in the slot of this second), which change nothing.
    for (std::uint64_t ago :
         {0ull, 0ull, 0ull, 2ull, 59ull, 59ull, 59ull, 59ull, 59ull, 61ull, 64ull})
        statistics.OnMatch(0, 0, "", 0, 0, 0, 0, now - ago * second);
    const auto perSecond = statistics.Take(1).matchesPerSecond;
    // The reading may fall in the next second already: then everything moved by one.
    const bool moved = perSecond.back() == 0;
    const size_t last = RunStatistics::kRateSeconds - 1 - (moved ? 1 : 0);
    EXPECT_EQ(perSecond[last], 3u);
    EXPECT_EQ(perSecond[last - 2], 1u);
    if (!moved) {
        EXPECT_EQ(perSecond[0], 5u);
    }
    std::uint64_t total = 0;
    for (std::uint64_t count : perSecond) total += count;
    EXPECT_EQ(total, moved ? 4u : 9u);
}

TEST(RunStatisticsTest, PositionsOutsideTheCountedRangeAreIgnored) {
    RunStatistics statistics;
    TellMatch(statistics, -1, 0, kStart);
    TellMatch(statistics, RunStatistics::kMaxEvents, 0, kStart);
    statistics.Reserve(40);
    const RunStatistics::Snapshot snapshot = statistics.Take(40);
    EXPECT_EQ(snapshot.total.matches, 0u);
    EXPECT_EQ(snapshot.events.size(), 40u);
}

// A reading thread and a worker per event count at once while another thread
// takes readings and resets nothing: every count arrives, and each reading is
// whole enough that no event shows more runs ended than matched.
TEST(RunStatisticsTest, ThreadsCountWhileAnotherReads) {
    RunStatistics statistics;
    constexpr int kEvents = 4;
    constexpr std::uint64_t kRuns = 2000;
    std::atomic<std::uint64_t> matched[kEvents] = {};
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int event = 0; event < kEvents; ++event) {
        workers.emplace_back([&, event] {
            for (std::uint64_t run = 0; run < kRuns; ++run) {
                while (matched[event].load() <= run) std::this_thread::yield();
                TellCommand(statistics, event, run, RunObserver::Now());
                statistics.OnComplete(event, run, RunObserver::Now());
            }
        });
    }
    std::thread reader([&] {
        while (!done.load()) {
            const RunStatistics::Snapshot snapshot = statistics.Take(kEvents);
            for (const RunCounts& counts : snapshot.events)
                ASSERT_LE(counts.RunsEnded(), counts.matches);
        }
    });
    for (std::uint64_t run = 0; run < kRuns; ++run) {
        for (int event = 0; event < kEvents; ++event) {
            TellMatch(statistics, event, run, RunObserver::Now());
            matched[event].store(run + 1);
        }
    }
    for (std::thread& worker : workers) worker.join();
    done = true;
    reader.join();
    const RunStatistics::Snapshot snapshot = statistics.Take(kEvents);
    EXPECT_EQ(snapshot.total.matches, kEvents * kRuns);
    EXPECT_EQ(snapshot.total.completed, kEvents * kRuns);
    EXPECT_EQ(snapshot.total.commands, kEvents * kRuns);
    // Most runs find their arrival; a worker far behind its reading thread may not.
    EXPECT_GT(snapshot.total.latency.Count(), 0u);
}

}  // namespace

// An event's percentiles are exact while it has counted few latencies, and read
// from the histogram (and said to be) beyond; the totals follow their events.
struct ExactCase {
    const char* name;
    int runs;
    bool exact;
};

class ExactPercentileTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactPercentileTest, ExactWhileFewRunsApproximateBeyond) {
    RunStatistics statistics;
    const int runs = GetParam().runs;
    // Latencies 1001, 1008, 1015, ...: no two in the middle of the same bucket.
    std::vector<std::uint64_t> latencies;
    for (int run = 0; run < runs; ++run) {
        const std::uint64_t arrival = kStart + static_cast<std::uint64_t>(run) * 10'000;
        const std::uint64_t latency = 1001 + 7 * static_cast<std::uint64_t>(run);
        TellMatch(statistics, 0, static_cast<std::uint64_t>(run), arrival);
        TellCommand(statistics, 0, static_cast<std::uint64_t>(run), arrival + latency);
        latencies.push_back(latency);
    }
    const RunStatistics::Snapshot snapshot = statistics.Take(1);
    const RunCounts& counts = snapshot.events[0];
    EXPECT_EQ(counts.LatencyQuantileIsExact(), GetParam().exact);
    EXPECT_EQ(snapshot.total.LatencyQuantileIsExact(), GetParam().exact);
    EXPECT_EQ(counts.maxLatency, latencies.back());
    for (const double fraction : {0.5, 0.99}) {
        SCOPED_TRACE(fraction);
        const size_t rank = static_cast<size_t>(std::ceil(fraction * runs));
        const std::uint64_t exact = latencies[rank - 1];
        if (GetParam().exact) {
            EXPECT_EQ(counts.LatencyQuantile(fraction), exact);
            EXPECT_EQ(snapshot.total.LatencyQuantile(fraction), exact);
        } else {
            EXPECT_NEAR(static_cast<double>(counts.LatencyQuantile(fraction)),
                        static_cast<double>(exact), exact * 0.0625);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExactPercentileTest,
    ::testing::Values(ExactCase{"few", 5, true},
                      ExactCase{"atTheBound", RunCounts::kExactLatencies, true},
                      ExactCase{"beyond", RunCounts::kExactLatencies + 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunStatisticsTest, AnIntervalsExactLatenciesAreTheOnesCountedInIt) {
    RunStatistics statistics;
    RunStatistics::Snapshot earlier;
    for (std::uint64_t run = 0; run < 6; ++run) {
        const std::uint64_t arrival = kStart + run * 10'000;
        TellMatch(statistics, 0, run, arrival);
        TellCommand(statistics, 0, run, arrival + (run < 3 ? 5000 : 100 + run));
        if (run == 2) earlier = statistics.Take(1);
    }
    // Since the reading after run 2: runs 3, 4 and 5 only (103, 104, 105 µs).
    const RunCounts interval = statistics.Take(1).total.Since(earlier.total);
    EXPECT_TRUE(interval.LatencyQuantileIsExact());
    EXPECT_EQ(interval.exactLatencies, (std::vector<std::uint64_t>{103, 104, 105}));
    EXPECT_EQ(interval.LatencyQuantile(0.5), 104u);
    // After a Reset only what came after it counts.
    statistics.Reset();
    TellMatch(statistics, 0, 6, kStart + 100'000);
    TellCommand(statistics, 0, 6, kStart + 100'000 + 42);
    EXPECT_EQ(statistics.Take(1).events[0].exactLatencies, std::vector<std::uint64_t>{42});
}
