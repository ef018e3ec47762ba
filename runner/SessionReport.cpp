/*
 * Prints status lines during a session and the summary at its end on standard error, and writes
 * the JSON summary if a file was opened for it. CreateSummaryFile has to succeed before End for
 * that file to be written. Begin starts the clock and takes the first reading; until then
 * LimitWait returns its argument and Tick and End do nothing. The caller shortens its waits with
 * LimitWait and calls Tick after them.
 */
#include "runner/SessionReport.h"

#include "text/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace {

void PrintToStandardError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

SessionReport::SessionReport(const RunStatistics& statistics, double statusSeconds,
                             std::string summaryPath)
    : statistics(statistics),
      statusInterval(statusSeconds > 0 ? std::optional<Clock::duration>(
                                             std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(statusSeconds)))
                                       : std::nullopt),
      summaryPath(std::move(summaryPath)) {}

// Having no path is a success. Opening empties an existing file at once, long before End fills it.
int SessionReport::CreateSummaryFile(std::string& error) {
    if (summaryPath.empty()) return 0;
    summaryFile.open(summaryPath, std::ios::binary | std::ios::trunc);
    if (summaryFile) return 0;
    error = SystemErrorText(errno);
    return -1;
}

// The labels come first, because the number of events asked of the statistics is counted from
// them. The reading taken here is what the first status line is compared with.
void SessionReport::Begin(const EventProcessor& table) {
    summary.CaptureTable(table);
    began = Clock::now();
    if (statusInterval) nextStatus = *began + *statusInterval;
    lastStatus = statistics.Take(summary.EventCount());
}

std::chrono::milliseconds SessionReport::LimitWait(std::chrono::milliseconds wait) const {
    if (!began || !statusInterval) return wait;
    // Rounded up: with 0.4 ms left, rounding down would give waits of 0 and keep the caller
    // spinning until the line is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextStatus - Clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(wait, left));
}

void SessionReport::Tick(const std::string& connectionState) {
    if (!began || !statusInterval || Clock::now() < nextStatus) return;
    RunStatistics::Snapshot reading = statistics.Take(summary.EventCount());
    PrintToStandardError(RunSummary::StatusLine(connectionState, lastStatus, reading) + "\n");
    lastStatus = std::move(reading);
    // The lines keep their rhythm; after a longer wait the next comes one interval on.
    nextStatus += *statusInterval;
    // With an interval of 10 s and a line due at 20 s, a call at 21 s sets the next to 30 s. A
    // call at 35 s finds 30 s already past and sets 45 s, so missed lines are not made up in a
    // burst.
    if (nextStatus <= Clock::now()) nextStatus = Clock::now() + *statusInterval;
}

// Must come before End, which prints and writes the files noted so far.
void SessionReport::NoteIncompleteFile(RunSummary::IncompleteFile file) {
    summary.AddIncompleteFile(std::move(file));
}

int SessionReport::End() {
    if (!began) return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - *began).count();
    // One reading serves both the table and the JSON, so their numbers agree.
    const RunStatistics::Snapshot reading = statistics.Take(summary.EventCount());
    PrintToStandardError(summary.Text(reading, seconds));
    if (!summaryFile.is_open()) return 0;
    summaryFile << summary.Json(reading, seconds);
    // Closing writes out what is still buffered, so a full disk may show only here; the stream is
    // therefore tested after it.
    summaryFile.close();
    if (summaryFile) return 0;
    PrintToStandardError("zelvane-run: cannot write the summary " + summaryPath + ": " +
                         SystemErrorText(errno) + "\n");
    return -1;
}
