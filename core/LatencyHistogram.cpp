/*
 * Turns a latency into a bucket number and a bucket back into the range of values it stands for.
 * BucketOf must stay the inverse of BucketLow and BucketHigh, because CountBetween and Quantile
 * know a latency only by its bucket and take the middle of the range for it.
 */
#include "core/LatencyHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Eight buckets per power of two: a value's three bits below its highest one
// pick the bucket within its power of two.
constexpr int kSubBucketBits = 3;
constexpr int kSubBuckets = 1 << kSubBucketBits;
constexpr int kExactBelow = 2 * kSubBuckets;  // values below 16 have a bucket each

}  // namespace

int LatencyHistogram::BucketOf(std::uint64_t microseconds) {
    if (microseconds < kExactBelow) return static_cast<int>(microseconds);
    // For 1000 the highest bit is 9, shift is 6 and sub is 15 & 7 = 7, which gives bucket (9 - 2)
    // * 8 + 7 = 63. The - 2 puts 16 in bucket 16, right after the exact ones.
    const int highestBit = std::bit_width(microseconds) - 1;
    const int shift = highestBit - kSubBucketBits;
    const int sub = static_cast<int>((microseconds >> shift) & (kSubBuckets - 1));
    return std::min((highestBit - 2) * kSubBuckets + sub, kBuckets - 1);
}

std::uint64_t LatencyHistogram::BucketLow(int bucket) {
    if (bucket < kExactBelow) return static_cast<std::uint64_t>(bucket);
    const int highestBit = bucket / kSubBuckets + 2;
    const int sub = bucket % kSubBuckets;
    // Puts back the leading bit that BucketOf masked off: bucket 63 starts at (8 + 7) << 6 = 960.
    return static_cast<std::uint64_t>(kSubBuckets + sub) << (highestBit - kSubBucketBits);
}

std::uint64_t LatencyHistogram::BucketHigh(int bucket) {
    if (bucket < kExactBelow) return static_cast<std::uint64_t>(bucket) + 1;
    const int highestBit = bucket / kSubBuckets + 2;
    return BucketLow(bucket) + (std::uint64_t{1} << (highestBit - kSubBucketBits));
}

std::uint64_t LatencyHistogram::Count() const {
    std::uint64_t total = 0;
    for (std::uint64_t count : counts) total += count;
    return total;
}

std::uint64_t LatencyHistogram::CountBetween(std::uint64_t low, std::uint64_t high) const {
    std::uint64_t total = 0;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
        const std::uint64_t middle = (BucketLow(bucket) + BucketHigh(bucket) - 1) / 2;
        // A bucket counts whole or not at all, so adjoining ranges never share one.
        if (middle >= low && middle < high) total += counts[bucket];
    }
    return total;
}

std::uint64_t LatencyHistogram::Quantile(double fraction) const {
    const std::uint64_t total = Count();
    if (total == 0) return 0;
    const double wanted = std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(total));
    // Rank 1 is the smallest latency; without this minimum a fraction of 0 would stop at bucket 0
    // even when it is empty.
    const std::uint64_t rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wanted));
    std::uint64_t seen = 0;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
        seen += counts[bucket];
        if (seen >= rank) return (BucketLow(bucket) + BucketHigh(bucket) - 1) / 2;
    }
    return BucketLow(kBuckets - 1);
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
    for (int bucket = 0; bucket < kBuckets; ++bucket) counts[bucket] += other.counts[bucket];
}

void LatencyHistogram::Subtract(const LatencyHistogram& earlier) {
    // Unsigned counts would wrap below 0, so at most the present count is taken away.
    for (int bucket = 0; bucket < kBuckets; ++bucket)
        counts[bucket] -= std::min(counts[bucket], earlier.counts[bucket]);
}
