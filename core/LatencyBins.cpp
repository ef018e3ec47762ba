/*
 * Computes bin edges in whole microseconds; index 1 gives 10^1.25, rounded to 18.
 */
#include "core/LatencyBins.h"

#include <cmath>

std::uint64_t LatencyBins::Edge(int index) {
    // Dividing as double keeps the quarter steps that integer division would lose.
    return static_cast<std::uint64_t>(
        std::llround(std::pow(10.0, kLowestDecade + static_cast<double>(index) / kPerDecade)));
}
