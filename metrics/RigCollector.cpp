/*
 * Builds the metric families of one scrape from the labels, the run statistics and the connection.
 * Collect reads the labels first, takes a statistics snapshot for as many events as there are
 * event strings, and then fills one family after another through the small helpers. An event's
 * index ties its counts to its labels throughout, and a table of member pointers drives the
 * per-event counters.
 */
#include "metrics/RigCollector.h"

#include "core/LatencyBins.h"
#include "zelvane/Version.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_type.h>

#include <array>
#include <limits>
#include <string>
#include <utility>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

constexpr double kMicrosecondsPerSecond = 1e6;

// Divides as double, so fractions survive: 1500 microseconds become 0.0015, not 0.
double Seconds(std::uint64_t microseconds) {
    return static_cast<double>(microseconds) / kMicrosecondsPerSecond;
}

MetricFamily Family(const char* name, const char* help, MetricType type) {
    MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = type;
    return family;
}

ClientMetric Gauge(double value, std::vector<ClientMetric::Label> labels = {}) {
    ClientMetric metric;
    metric.label = std::move(labels);
    metric.gauge.value = value;
    return metric;
}

// The library holds counter values as double, which is exact for whole numbers up to 2^53.
ClientMetric Counter(std::uint64_t value, std::vector<ClientMetric::Label> labels = {}) {
    ClientMetric metric;
    metric.label = std::move(labels);
    metric.counter.value = static_cast<double>(value);
    return metric;
}

// A histogram with the statistics window's bins as buckets (counted, as the
// window counts them, by each fine bucket's middle), in seconds.
ClientMetric Histogram(const LatencyHistogram& histogram, std::uint64_t sumMicroseconds,
                       std::vector<ClientMetric::Label> labels) {
    ClientMetric metric;
    metric.label = std::move(labels);
    // Prometheus buckets are cumulative, so each one counts from 0 and not from the edge before.
    // With 3 samples below the first edge and 4 between it and the second, the buckets carry 3 and
    // 7.
    for (int edge = 0; edge < LatencyBins::kEdges; ++edge) {
        ClientMetric::Bucket bucket;
        bucket.upper_bound = Seconds(LatencyBins::Edge(edge));
        bucket.cumulative_count = histogram.CountBetween(0, LatencyBins::Edge(edge));
        metric.histogram.bucket.push_back(bucket);
    }
    const std::uint64_t count = histogram.Count();
    // The bucket without an upper limit takes in the samples beyond the last edge. Prometheus
    // expects it to equal sample_count, so both use the one count read above.
    ClientMetric::Bucket all;
    all.upper_bound = std::numeric_limits<double>::infinity();
    all.cumulative_count = count;
    metric.histogram.bucket.push_back(all);
    metric.histogram.sample_count = count;
    metric.histogram.sample_sum = Seconds(sumMicroseconds);
    return metric;
}

// The families that have a metric per event, with what each reads of RunCounts.
struct EventCounter {
    const char* name;
    const char* help;
    // Names the field to read without an object; Collect applies it to the counts of each event in
    // turn.
    std::uint64_t RunCounts::*field;
};

// One row makes one family with a metric per event, so a further counter needs a field in
// RunCounts and a row here, and no change to Collect.
constexpr std::array kEventCounters = {
    EventCounter{"zelvane_matches_total", "Records that matched the event (runs counted).",
                 &RunCounts::matches},
    EventCounter{"zelvane_runs_completed_total", "Runs of the event's list that completed.",
                 &RunCounts::completed},
    EventCounter{"zelvane_runs_stopped_total",
                 "Runs cut short (monitoring stopped or the connection ended during the run).",
                 &RunCounts::stopped},
    EventCounter{"zelvane_runs_dropped_total", "Runs counted that never started.",
                 &RunCounts::dropped},
    EventCounter{"zelvane_runs_failed_total",
                 "Runs with at least one command that failed (also counted by how they ended).",
                 &RunCounts::failedRuns},
    EventCounter{"zelvane_commands_total", "Response commands sent (tried).", &RunCounts::commands},
    EventCounter{"zelvane_commands_failed_total",
                 "Response commands without a reply, or with a reply of status 1.",
                 &RunCounts::failedCommands},
};

// Collect writes one metric per row. A state without a row would show as 0 on every line, so a new
// state needs a row here and a larger array size.
constexpr std::array<std::pair<ServerConnection::State, const char*>, 4> kStates = {{
    {ServerConnection::State::Disconnected, "disconnected"},
    {ServerConnection::State::Connected, "connected"},
    {ServerConnection::State::Monitoring, "monitoring"},
    {ServerConnection::State::Reconnecting, "reconnecting"},
}};

}  // namespace

RigCollector::RigCollector(const RunStatistics& statistics, const ServerConnection& connection,
                           const RigLabels& labels)
    : statistics(statistics), connection(connection), labels(labels) {}

std::vector<MetricFamily> RigCollector::Collect() const {
    // Read once and used to the end: the owner may set new labels during a scrape, and the
    // snapshot below is sized by this reading's event strings.
    const RigLabels::Reading words = labels.Read();
    const RunStatistics::Snapshot reading =
        statistics.Take(static_cast<int>(words.eventStrings.size()));
    std::vector<MetricFamily> families;

    MetricFamily info =
        Family("zelvane_info", "The program's version, setup file and server.", MetricType::Gauge);
    // The value is a constant 1; what matters is in the labels, the usual Prometheus way to
    // publish text.
    info.metric.push_back(Gauge(
        1,
        {{"version", ZelvaneVersion::kNumber}, {"setup", words.setup}, {"server", words.server}}));
    families.push_back(std::move(info));

    MetricFamily state =
        Family("zelvane_connection_state",
               "1 for the connection's current state, 0 for the others.", MetricType::Gauge);
    // Taken once before the loop, so a change of state during the scrape cannot mark two rows with
    // 1.
    const ServerConnection::State current = connection.PublishedState();
    for (const auto& [value, name] : kStates)
        state.metric.push_back(Gauge(value == current ? 1 : 0, {{"state", name}}));
    families.push_back(std::move(state));

    MetricFamily reconnections = Family(
        "zelvane_reconnections_total",
        "Times monitoring was resumed after the server ended the connection.", MetricType::Counter);
    reconnections.metric.push_back(Counter(connection.Reconnections()));
    families.push_back(std::move(reconnections));

    MetricFamily missed =
        Family("zelvane_events_not_delivered_total",
               "Events the server did not deliver (the client fell behind).", MetricType::Counter);
    missed.metric.push_back(Counter(reading.missedEvents));
    families.push_back(std::move(missed));

    MetricFamily lastMatch =
        Family("zelvane_last_match_timestamp_seconds",
               "When a record last matched an event (Unix time); 0: never.", MetricType::Gauge);
    // The time is held in microseconds: 1700000000500000 is served as 1700000000.5, and 0 stays 0.
    lastMatch.metric.push_back(Gauge(Seconds(reading.lastMatchTime)));
    families.push_back(std::move(lastMatch));

    // Built once and copied into every per-event family, so an event's series carry the same
    // labels everywhere. The index keeps two events with equal strings apart, as Prometheus needs
    // a distinct label set for each series. Looking up eventStrings by index relies on the
    // snapshot holding no more events than were asked for.
    std::vector<std::vector<ClientMetric::Label>> eventLabels;
    for (size_t index = 0; index < reading.events.size(); ++index)
        eventLabels.push_back(
            {{"event", std::to_string(index)}, {"string", words.eventStrings[index]}});

    // Families outside, events inside: the text format wants all samples of one metric in a single
    // group. Without events the families are still returned, with no metrics in them.
    for (const EventCounter& counter : kEventCounters) {
        MetricFamily family = Family(counter.name, counter.help, MetricType::Counter);
        for (size_t index = 0; index < reading.events.size(); ++index)
            family.metric.push_back(
                Counter(reading.events[index].*counter.field, eventLabels[index]));
        families.push_back(std::move(family));
    }

    MetricFamily latency =
        Family("zelvane_latency_seconds",
               "From the client handing a record over to its run's first command leaving.",
               MetricType::Histogram);
    MetricFamily lateness =
        Family("zelvane_pause_lateness_seconds",
               "How long after it was due each \"-delay\" pause ended.", MetricType::Histogram);
    // One pass fills both histogram families, which are moved into the result only after the loop,
    // when each holds all its events.
    for (size_t index = 0; index < reading.events.size(); ++index) {
        const RunCounts& counts = reading.events[index];
        latency.metric.push_back(Histogram(counts.latency, counts.latencySum, eventLabels[index]));
        lateness.metric.push_back(
            Histogram(counts.pauseLateness, counts.pauseLatenessSum, eventLabels[index]));
    }
    families.push_back(std::move(latency));
    families.push_back(std::move(lateness));
    return families;
}
