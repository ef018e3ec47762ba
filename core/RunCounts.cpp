#include "core/RunCounts.h"

#include <algorithm>

namespace {

std::uint64_t Minus(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

}  // namespace

std::uint64_t RunCounts::LatencyQuantile(double fraction) const {
    return std::min(latency.Quantile(fraction), maxLatency);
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
    latencySum += other.latencySum;
    pauseLateness.Merge(other.pauseLateness);
    pauseLatenessSum += other.pauseLatenessSum;
}

RunCounts RunCounts::Since(const RunCounts& earlier) const {
    RunCounts since = *this;
    since.matches = Minus(matches, earlier.matches);
    since.completed = Minus(completed, earlier.completed);
    since.stopped = Minus(stopped, earlier.stopped);
    since.dropped = Minus(dropped, earlier.dropped);
    since.commands = Minus(commands, earlier.commands);
    since.failedCommands = Minus(failedCommands, earlier.failedCommands);
    since.failedRuns = Minus(failedRuns, earlier.failedRuns);
    since.latency.Subtract(earlier.latency);
    since.latencySum = Minus(latencySum, earlier.latencySum);
    since.pauseLateness.Subtract(earlier.pauseLateness);
    since.pauseLatenessSum = Minus(pauseLatenessSum, earlier.pauseLatenessSum);
    return since;
}
