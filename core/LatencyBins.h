// LatencyBins are the coarse bins latencies are shown in: four per decade from
// 10 µs to 1 s. The statistics window draws its latency histogram in them, and
// the metrics served to Prometheus take their edges as bucket bounds, so that
// both show the same shape. Constants only; safe from any thread.
#pragma once

#include <cstdint>

struct LatencyBins {
    static constexpr int kPerDecade = 4;
    static constexpr int kLowestDecade = 1;   // 10 µs
    static constexpr int kHighestDecade = 6;  // 1 s
    // The edges from 10 µs to 1 s, both included.
    static constexpr int kEdges = (kHighestDecade - kLowestDecade) * kPerDecade + 1;

    // Edge index (0 to kEdges - 1) in microseconds: 10^(1 + index / 4), rounded.
    static std::uint64_t Edge(int index);
};
