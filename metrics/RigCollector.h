// RigCollector is what a scrape of /metrics reads: at each scrape it takes a
// reading of the run statistics (the same counters the statistics window and
// zelvane-run's summary read), the connection's published state and the rig's
// labels, and turns them into Prometheus' metric families: per event (labels
// "event", its table position, and "string", its event string) the matches,
// the runs completed, stopped, dropped and failed, the commands and the failed
// ones, the latency from arrival to first command and the lateness of "-delay"
// pauses as histograms (in seconds, with the statistics window's bins as
// buckets); for the rig the connection state, the reconnections, the events not
// delivered, the time of the last match and an info metric (version, setup,
// server). Nothing is counted here: the road is not touched.
//
// Ownership: borrows the statistics, the connection and the labels, which must
// outlive it. Threads: Collect is safe from any thread (the exposer's), at any
// time; it reads only what is safe to read from anywhere.
#pragma once

#include "core/RunStatistics.h"
#include "core/ServerConnection.h"
#include "metrics/RigLabels.h"

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <vector>

class RigCollector : public prometheus::Collectable {
  public:
    RigCollector(const RunStatistics& statistics, const ServerConnection& connection,
                 const RigLabels& labels);
    RigCollector(const RigCollector&) = delete;
    RigCollector& operator=(const RigCollector&) = delete;

    std::vector<prometheus::MetricFamily> Collect() const override;

  private:
    const RunStatistics& statistics;
    const ServerConnection& connection;
    const RigLabels& labels;
};
