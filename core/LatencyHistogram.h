// LatencyHistogram counts latencies in microseconds in logarithmic buckets: one
// bucket per microsecond below 16 µs, then eight buckets per power of two (each
// at most 12.5 % of its values wide) up to 2^30 µs (about 18 minutes); longer
// latencies count in the last bucket. Quantiles are read back to within half a
// bucket's width.
//
// Plain data, for one thread at a time; RunStatistics keeps the buckets as
// atomics on the road and copies them into one of these to read them.
#pragma once

#include <array>
#include <cstdint>

class LatencyHistogram {
  public:
    static constexpr int kBuckets = 224;

    // The bucket that counts microseconds.
    static int BucketOf(std::uint64_t microseconds);
    // The smallest value a bucket counts, and one past its largest (the last
    // bucket counts everything above its lower bound too).
    static std::uint64_t BucketLow(int bucket);
    static std::uint64_t BucketHigh(int bucket);

    void Add(std::uint64_t microseconds) { ++counts[BucketOf(microseconds)]; }
    void AddToBucket(int bucket, std::uint64_t count) { counts[bucket] += count; }
    std::uint64_t CountInBucket(int bucket) const { return counts[bucket]; }
    std::uint64_t Count() const;
    // The counts of the buckets whose middle lies in [low, high): coarser bins
    // for a chart.
    std::uint64_t CountBetween(std::uint64_t low, std::uint64_t high) const;

    // The latency below which fraction (0.5: the median, 0.99: the 99th
    // percentile) of the counted ones lie: the middle of the bucket that holds
    // it. 0 when nothing is counted.
    std::uint64_t Quantile(double fraction) const;

    // Adds other's counts (totals over events).
    void Merge(const LatencyHistogram& other);
    // Takes away the counts of earlier, a histogram this one grew from (the
    // counts of an interval); a bucket never goes below 0.
    void Subtract(const LatencyHistogram& earlier);

  private:
    std::array<std::uint64_t, kBuckets> counts{};
};
