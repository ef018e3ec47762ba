// RunCounts is what the runs of one event, or of all events together, came to:
// matches, runs ended each way, commands and the ones that failed, the latency
// from a record's arrival to its run's first command, and how late the "-delay"
// pauses ended. Plain data, read from RunStatistics; one thread at a time.
#pragma once

#include "core/LatencyHistogram.h"

#include <cstdint>

struct RunCounts {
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
    // latency.Quantile, never above the largest latency seen.
    std::uint64_t LatencyQuantile(double fraction) const;

    // Adds other's counts; the last latency is the later of the two.
    void Add(const RunCounts& other);
    // The counts since earlier, a reading these grew from; the last and the
    // largest latency stay this reading's.
    RunCounts Since(const RunCounts& earlier) const;
};
