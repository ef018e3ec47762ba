/*
 * Formats readings of the run statistics as a table, as JSON or as a one-line status. CaptureTable
 * has to run before Text or Json, since both pair its labels with the reading's events by index
 * and stop at the shorter of the two. Cells and CountsJson each lay out one set of counts and
 * serve the single events as well as the total. An empty label stands for *any*: the table prints
 * a word for it, the JSON has null. StatusLine uses no labels and works from the difference of two
 * readings.
 */
#include "runner/RunSummary.h"

#include "text/Utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr const char* kAny = "any";

// The columns of the summary table, left to right.
constexpr std::array kHeadings = {"event",   "string",  "ID",     "TTL",    "matches", "completed",
                                  "stopped", "dropped", "failed", "median", "p99",     "max"};
// Columns 0 to 3 hold text and are aligned left, the rest right. A column added before "matches"
// must move this index too.
constexpr size_t kFirstNumberColumn = 4;
// A longer table lists only its events that matched, so that a large setup's
// summary stays readable; --summary still has every event.
constexpr size_t kEventsAlwaysListed = 50;

// The quantile as text, for example 0.5 for the median. With no latency counted there is nothing
// to take a quantile of, so a dash is shown rather than a number that looks measured.
std::string Latency(const RunCounts& counts, double fraction) {
    if (counts.latency.Count() == 0) return "-";
    return fmt::format("{} us", counts.LatencyQuantile(fraction));
}

std::string MaxLatency(const RunCounts& counts) {
    if (counts.latency.Count() == 0) return "-";
    return fmt::format("{} us", counts.maxLatency);
}

// One table row. The cells must match kHeadings in number and order: Text indexes an array of
// column widths sized by kHeadings with the cell's position, so an extra cell would write past its
// end.
std::vector<std::string> Cells(std::string event, std::string eventString, std::string id,
                               std::string ttl, const RunCounts& counts) {
    return {std::move(event),
            std::move(eventString),
            std::move(id),
            std::move(ttl),
            std::to_string(counts.matches),
            std::to_string(counts.completed),
            std::to_string(counts.stopped),
            std::to_string(counts.dropped),
            std::to_string(counts.failedCommands),
            Latency(counts, 0.5),
            Latency(counts, 0.99),
            MaxLatency(counts)};
}

// Gives null when no latency was counted, so a reader can tell that apart from a latency of 0.
// "runs" is the number of latencies behind the figures, which need not equal the number of
// matches.
OrderedJson LatencyJson(const RunCounts& counts) {
    if (counts.latency.Count() == 0) return nullptr;
    OrderedJson latency;
    latency["runs"] = counts.latency.Count();
    latency["median"] = counts.LatencyQuantile(0.5);
    latency["p99"] = counts.LatencyQuantile(0.99);
    latency["max"] = counts.maxLatency;
    return latency;
}

// Carries the number of commands as well, which the table has no column for. The ordered JSON type
// writes the keys in the order they are set here.
OrderedJson CountsJson(const RunCounts& counts) {
    OrderedJson line;
    line["matches"] = counts.matches;
    line["completed"] = counts.completed;
    line["stopped"] = counts.stopped;
    line["dropped"] = counts.dropped;
    line["commands"] = counts.commands;
    line["failed_commands"] = counts.failedCommands;
    line["latency_us"] = LatencyJson(counts);
    return line;
}

// A number as the table has it, or null for *any*.
OrderedJson NumberOrAny(const std::string& text) {
    // Tested first because stoul throws on an empty string. It throws on other text that does not
    // start with a number too, so the ID and TTL labels must be numeric or empty.
    if (text.empty()) return nullptr;
    return std::stoul(text);
}

}  // namespace

// Replaces the labels of an earlier capture. Their number is also what EventCount reports, and
// their position is the event's index in the output.
void RunSummary::CaptureTable(const EventProcessor& table) {
    labels.clear();
    for (int index = 0; index < table.GetEventCount(); ++index) {
        std::wstring eventString, id, ttl;
        table.GetEventString(index, eventString);
        table.GetEventID(index, id);
        table.GetEventTTL(index, ttl);
        labels.push_back({ToUtf8(eventString), ToUtf8(id), ToUtf8(ttl)});
    }
}

void RunSummary::AddIncompleteFile(IncompleteFile file) {
    incompleteFiles.push_back(std::move(file));
}

std::string RunSummary::Text(const RunStatistics::Snapshot& reading, double seconds) const {
    std::vector<std::vector<std::string>> rows;
    rows.emplace_back(kHeadings.begin(), kHeadings.end());
    const auto orAny = [](const std::string& text) { return text.empty() ? kAny : text; };
    // A table of 50 events is listed in full; one of 51 shows only the events with matches.
    const bool listEveryEvent = labels.size() <= kEventsAlwaysListed;
    size_t unlisted = 0;
    for (size_t index = 0; index < labels.size() && index < reading.events.size(); ++index) {
        if (!listEveryEvent && reading.events[index].matches == 0) {
            ++unlisted;
            continue;
        }
        const EventLabel& label = labels[index];
        rows.push_back(Cells(std::to_string(index), orAny(label.eventString), orAny(label.id),
                             orAny(label.ttl), reading.events[index]));
    }
    // The totals come from the reading itself, not from adding up the rows, so leaving events out
    // of the list does not change them.
    rows.push_back(Cells("total", "", "", "", reading.total));

    // Each column is as wide as its longest cell, heading included: "median" has 6 characters, but
    // a cell "1200 us" makes the column 7 wide. All rows, the total too, must therefore be
    // complete before the first is formatted.
    std::array<size_t, kHeadings.size()> widths{};
    for (const auto& row : rows)
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    std::string text = fmt::format(
        "zelvane-run: summary of {:.1f} s; latency from a record's arrival to its run's "
        "first command\n",
        seconds);
    for (const auto& row : rows) {
        std::string line = " ";
        for (size_t column = 0; column < row.size(); ++column) {
            // Text to the left, numbers to the right.
            line += column < kFirstNumberColumn
                        ? fmt::format(" {:<{}}", row[column], widths[column])
                        : fmt::format(" {:>{}}", row[column], widths[column]);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    // The notes under the table appear only when there is something to tell; the JSON has its
    // fields for missed events and incomplete files every time.
    if (unlisted > 0)
        text += fmt::format("  ({} of the {} events had no match and are not listed)\n", unlisted,
                            labels.size());
    if (reading.missedEvents > 0)
        text += fmt::format("  {} events were not delivered: Zelvane fell behind the server\n",
                            reading.missedEvents);
    for (const IncompleteFile& file : incompleteFiles)
        text += fmt::format("zelvane-run: the {} {} is incomplete ({}): {} line{} not written\n",
                            file.name, file.path, file.error, file.linesLost,
                            file.linesLost == 1 ? "" : "s");
    return text;
}

std::string RunSummary::Json(const RunStatistics::Snapshot& reading, double seconds) const {
    OrderedJson summary;
    summary["seconds"] = seconds;
    summary["events"] = OrderedJson::array();
    // Unlike the table, this lists events without matches whatever the size of the setup.
    for (size_t index = 0; index < labels.size() && index < reading.events.size(); ++index) {
        const EventLabel& label = labels[index];
        OrderedJson event;
        event["event"] = index;
        event["string"] =
            label.eventString.empty() ? OrderedJson(nullptr) : OrderedJson(label.eventString);
        event["id"] = NumberOrAny(label.id);
        event["ttl"] = NumberOrAny(label.ttl);
        // Adds the counts to the same object as the labels, so an event is one flat entry with its
        // counts after "ttl".
        event.update(CountsJson(reading.events[index]));
        summary["events"].push_back(event);
    }
    summary["total"] = CountsJson(reading.total);
    summary["not_delivered"] = reading.missedEvents;
    summary["incomplete_files"] = OrderedJson::array();
    for (const IncompleteFile& file : incompleteFiles) {
        OrderedJson entry;
        entry["file"] = file.name;
        entry["path"] = file.path;
        entry["error"] = file.error;
        entry["lines_lost"] = file.linesLost;
        summary["incomplete_files"].push_back(entry);
    }
    // By default dump throws on a string that is not valid UTF-8. The replace handler puts a
    // replacement character there, so one odd path or label cannot cost the whole summary.
    return summary.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

// Matches, ended runs and latency cover only the interval between the two readings, while the runs
// in progress are those at the later reading.
std::string RunSummary::StatusLine(const std::string& connectionState,
                                   const RunStatistics::Snapshot& earlier,
                                   const RunStatistics::Snapshot& later) {
    const RunCounts interval = later.total.Since(earlier.total);
    // Times are in microseconds: readings at 10000000 and 12500000 give 2.5 s. Taking the smaller
    // time as the start makes readings in the wrong order give 0 s rather than a negative or
    // wrapped value.
    const double seconds =
        static_cast<double>(later.time - std::min(earlier.time, later.time)) / 1e6;
    std::string ends;
    // The breakdown is added only when some run was stopped or dropped; otherwise the plain number
    // of ended runs stands alone.
    if (interval.stopped != 0 || interval.dropped != 0)
        ends = fmt::format(" ({} stopped, {} dropped)", interval.stopped, interval.dropped);
    const std::string median = interval.latency.Count() == 0
                                   ? std::string("-")
                                   : fmt::format("{} us", interval.LatencyQuantile(0.5));
    return fmt::format(
        "zelvane-run: {}; in {:.1f} s {} matches, {} runs ended{}; {} in progress; latency "
        "median {}",
        connectionState, seconds, interval.matches, interval.RunsEnded(), ends,
        later.total.RunsInProgress(), median);
}
