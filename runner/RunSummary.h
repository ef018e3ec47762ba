// RunSummary puts what a zelvane-run session's runs came to into words: the
// summary at the end (a table for standard error, the same as JSON for
// --summary) and the status line of an interval (--status), from readings of the
// run statistics. It keeps the event table's values (string, ID, TTL as the
// table has them, empty for *any*) from the moment the setup was loaded, since
// the table is emptied before the session ends.
//
// Plain data and text; one thread at a time (zelvane-run's main thread).
#pragma once

#include "core/EventProcessor.h"
#include "core/RunStatistics.h"

#include <string>
#include <vector>

class RunSummary {
  public:
    // A file of the session that could not be written in full (a full disk).
    struct IncompleteFile {
        std::string name;   // "session record", "log file"
        std::string path;   // UTF-8
        std::string error;  // the system's reason
        long long linesLost = 0;
    };

    // The table's values, one entry per event in table order.
    void CaptureTable(const EventProcessor& table);
    int EventCount() const { return static_cast<int>(labels.size()); }
    // Adds a file that could not be written in full; the summary ends with a line
    // per such file (Json: "incomplete_files", empty when every file is whole).
    void AddIncompleteFile(IncompleteFile file);

    // The summary of reading, taken seconds after the session began: a line per
    // event (values, matches, runs completed, stopped, dropped, commands that
    // failed, latency median, 99th percentile and maximum), then the totals. A
    // table of more than 50 events lists only the events that matched, and says
    // how many it left out; and the events the server did not deliver, if any
    // (always in the JSON, as "not_delivered").
    std::string Text(const RunStatistics::Snapshot& reading, double seconds) const;
    // The same as one JSON object (with a final line end).
    std::string Json(const RunStatistics::Snapshot& reading, double seconds) const;
    // One line on the interval from earlier to later: the connection's state,
    // matches and runs ended in the interval, runs in progress, latency median.
    static std::string StatusLine(const std::string& connectionState,
                                  const RunStatistics::Snapshot& earlier,
                                  const RunStatistics::Snapshot& later);

  private:
    struct EventLabel {
        std::string eventString;  // UTF-8
        std::string id;
        std::string ttl;
    };
    std::vector<EventLabel> labels;
    std::vector<IncompleteFile> incompleteFiles;
};
