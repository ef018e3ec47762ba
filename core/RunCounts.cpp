/*
 * Adds up and subtracts run counters, and reads latency quantiles from them. Each latency quantile
 * comes from the stored list while latenciesExact holds and the list has entries, otherwise from
 * the histogram. Add and Since therefore update both forms, so that either can answer after a
 * merge or a subtraction.
 */
#include "core/RunCounts.h"

#include <algorithm>
#include <cmath>

namespace {

// Stops at 0 because unsigned subtraction would wrap to a huge count: Minus(3, 5) gives 0.
std::uint64_t Minus(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

}  // namespace

std::uint64_t RunCounts::LatencyQuantile(double fraction) const {
    // An empty list must leave here, since the rank below would index into nothing.
    if (!latenciesExact || exactLatencies.empty())
        return std::min(latency.Quantile(fraction), maxLatency);
    // The nearest rank, as the histogram counts it: the smallest latency that at
    // least fraction of them do not exceed.
    std::vector<std::uint64_t> sorted = exactLatencies;
    // For 5 latencies and fraction 0.5, 2.5 rounds up to rank 3, index 2. Fraction 0 gives 0,
    // which the next step raises to rank 1.
    const double wanted =
        std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(sorted.size()));
    const size_t rank = std::max<size_t>(1, static_cast<size_t>(wanted));
    const auto nth = sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    // This reorders its input, hence the copy: Since relies on exactLatencies staying in counting
    // order.
    std::nth_element(sorted.begin(), nth, sorted.end());
    return *nth;
}

void RunCounts::Add(const RunCounts& other) {
    matches += other.matches;
    completed += other.completed;
    stopped += other.stopped;
    dropped += other.dropped;
    commands += other.commands;
    failedCommands += other.failedCommands;
    failedRuns += other.failedRuns;
    latency.Merge(other.latency);
    if (other.lastLatencyTime > lastLatencyTime) {
        lastLatency = other.lastLatency;
        lastLatencyTime = other.lastLatencyTime;
    }
    maxLatency = std::max(maxLatency, other.maxLatency);
    // Decided before inserting: 4000 and 96 latencies stay exact, 4000 and 97 do not. Once false,
    // the flag stays false through later calls.
    latenciesExact = latenciesExact && other.latenciesExact &&
                     exactLatencies.size() + other.exactLatencies.size() <=
                         static_cast<size_t>(kExactTotalLatencies);
    if (latenciesExact) {
        exactLatencies.insert(exactLatencies.end(), other.exactLatencies.begin(),
                              other.exactLatencies.end());
    } else {
        exactLatencies.clear();
    }
    latencySum += other.latencySum;
    pauseLateness.Merge(other.pauseLateness);
    pauseLatenessSum += other.pauseLatenessSum;
}

RunCounts RunCounts::Since(const RunCounts& earlier) const {
    // Fields not subtracted below, latenciesExact among them, keep this reading's values through
    // the copy.
    RunCounts since = *this;
    since.matches = Minus(matches, earlier.matches);
    since.completed = Minus(completed, earlier.completed);
    since.stopped = Minus(stopped, earlier.stopped);
    since.dropped = Minus(dropped, earlier.dropped);
    since.commands = Minus(commands, earlier.commands);
    since.failedCommands = Minus(failedCommands, earlier.failedCommands);
    since.failedRuns = Minus(failedRuns, earlier.failedRuns);
    since.latency.Subtract(earlier.latency);
    // The list only grows until a reset: the interval's latencies follow earlier's.
    if (latenciesExact && earlier.latenciesExact &&
        earlier.exactLatencies.size() <= exactLatencies.size())
        since.exactLatencies.erase(since.exactLatencies.begin(),
                                   since.exactLatencies.begin() +
                                       static_cast<std::ptrdiff_t>(earlier.exactLatencies.size()));
    since.latencySum = Minus(latencySum, earlier.latencySum);
    since.pauseLateness.Subtract(earlier.pauseLateness);
    since.pauseLatenessSum = Minus(pauseLatenessSum, earlier.pauseLatenessSum);
    return since;
}
