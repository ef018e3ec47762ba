// StdoutLogReceiver is zelvane-run's receiver of log lines: it writes each line
// to standard output as UTF-8 and flushes it. When quiet, only the lines of the
// levels WARNING, ERROR and FATAL, and at most kQuietLinesPerSecond of them a
// second, so that a flood of failing runs cannot flood standard output: the
// lines beyond are counted and told in one line before the next line printed
// (or at Flush); the log file keeps them all. A log file that cannot be written
// is also told on standard error.
//
// LogFile calls it under its lock, so lines keep the log file's order and the
// calls never overlap. SetQuiet belongs to the owner, before the receiver is
// installed; Flush to the owner, after it has been removed.
#pragma once

#include "logging/LogReceiver.h"

#include <chrono>

class StdoutLogReceiver : public LogReceiver {
  public:
    static constexpr int kQuietLinesPerSecond = 10;

    void SetQuiet(bool on) { quiet = on; }
    void AddLogMessage(const std::wstring& line) override;
    void OnLogFileFailed(const std::wstring& message) override;
    // Tells the lines left out that have not been told yet.
    void Flush();

  private:
    void Print(const std::string& bytes);

    bool quiet = false;
    std::chrono::steady_clock::time_point secondBegan;
    int printedThisSecond = 0;
    long long leftOut = 0;  // lines not printed since the last note
};
