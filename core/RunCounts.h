// RunCounts is what the runs of one event, or of all events together, came to:
// matches, runs ended each way, commands and the ones that failed, the latency
// from a record's arrival to its run's first command, and how late the "-delay"
// pauses ended. Plain data, read from RunStatistics; one thread at a time.
#pragma once

#include "core/LatencyHistogram.h"

#include <cstdint>
#include <vector>

struct RunCounts {
    // An event keeps each of its latencies while it has counted at most this many;
    // its quantiles are exact until then, read from the histogram afterwards.
    static constexpr int kExactLatencies = 256;
    // The totals over events keep them while they add up to at most this many.
    static constexpr int kExactTotalLatencies = 4096;

    std::uint64_t matches = 0;  // runs counted
    std::uint64_t completed = 0;
    std::uint64_t stopped = 0;
    std::uint64_t dropped = 0;
    std::uint64_t commands = 0;
    std::uint64_t failedCommands = 0;  // no reply, or a reply with status 1
    std::uint64_t failedRuns = 0;      // runs with at least one failed command
    // Microseconds from the client handing the record over to the run's first
    // command leaving, one count per run that sent a command.
    LatencyHistogram latency;
    // The latency of the run whose first command left last, and when that was
    // (microseconds since 1970; 0 when no latency is counted).
    std::uint64_t lastLatency = 0;
    std::uint64_t lastLatencyTime = 0;
    std::uint64_t maxLatency = 0;
    // Every latency counted, in the order counted, while latenciesExact; empty
    // otherwise.
    std::vector<std::uint64_t> exactLatencies;
    bool latenciesExact = true;
    std::uint64_t latencySum = 0;  // of the latencies counted, microseconds
    // Microseconds from when each "-delay" pause was due to end to when it ended,
    // one count per pause, and their sum.
    LatencyHistogram pauseLateness;
    std::uint64_t pauseLatenessSum = 0;

    std::uint64_t RunsEnded() const { return completed + stopped + dropped; }
    // Counted and not ended yet: running, or waiting for the run before.
    std::uint64_t RunsInProgress() const {
        return matches > RunsEnded() ? matches - RunsEnded() : 0;
    }
    // The latency below which fraction (0.5: the median) of the counted ones lie:
    // exact (the nearest rank) while LatencyQuantileIsExact, else
    // latency.Quantile, within half a bucket; never above the largest seen.
    std::uint64_t LatencyQuantile(double fraction) const;
    bool LatencyQuantileIsExact() const { return latenciesExact; }

    // Adds other's counts; the last latency is the later of the two. The sum keeps
    // exact latencies while both do and they add up to kExactTotalLatencies at most.
    void Add(const RunCounts& other);
    // The counts since earlier, a reading these grew from; the last and the
    // largest latency stay this reading's, the exact latencies are the ones
    // counted after earlier's.
    RunCounts Since(const RunCounts& earlier) const;
};
