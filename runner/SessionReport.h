// SessionReport is what zelvane-run tells of a session on standard error: a
// status line every --status SECONDS while it runs, and the summary when it ends
// (also written as JSON to the --summary file). The words are RunSummary's, the
// numbers readings of the session's RunStatistics.
//
// Ownership: borrows the statistics, which must outlive it. Threads: zelvane-run's
// main thread only.
#pragma once

#include "core/EventProcessor.h"
#include "core/RunStatistics.h"
#include "runner/RunSummary.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

class SessionReport {
  public:
    // statusSeconds 0: no status lines; summaryPath empty: no JSON file.
    SessionReport(const RunStatistics& statistics, double statusSeconds, std::string summaryPath);

    // Creates (truncates) the --summary file, if one was named, so that a path
    // that cannot be written is found before the session. Returns 0, or -1 with
    // error filled with the system's reason.
    int CreateSummaryFile(std::string& error);
    // The session's runs begin: keeps the table's values and starts the clock of
    // the status lines.
    void Begin(const EventProcessor& table);
    // How long a wait may last before the next status line is due (wait itself
    // when none is).
    std::chrono::milliseconds LimitWait(std::chrono::milliseconds wait) const;
    // Prints the status line if it is due; connectionState names the connection.
    void Tick(const std::string& connectionState);
    // Adds a file of the session that could not be written in full to the summary.
    void NoteIncompleteFile(RunSummary::IncompleteFile file);
    // Prints the summary and writes the --summary file (after Begin only).
    // Returns 0, or -1 after saying on standard error that the file could not be
    // written.
    int End();

  private:
    using Clock = std::chrono::steady_clock;

    const RunStatistics& statistics;
    const std::optional<Clock::duration> statusInterval;
    const std::string summaryPath;
    std::ofstream summaryFile;
    RunSummary summary;
    std::optional<Clock::time_point> began;
    Clock::time_point nextStatus;
    RunStatistics::Snapshot lastStatus;
};
