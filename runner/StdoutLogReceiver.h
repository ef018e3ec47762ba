// StdoutLogReceiver is zelvane-run's receiver of log lines: it writes each line
// to standard output as UTF-8 and flushes it; when quiet, only the lines of the
// levels WARNING, ERROR and FATAL. A log file that cannot be written is also told
// on standard error. LogFile calls it under its lock, so lines keep
// the log file's order. Safe from any thread (under that lock); SetQuiet belongs
// to the owner, before the receiver is installed.
#pragma once

#include "logging/LogReceiver.h"

class StdoutLogReceiver : public LogReceiver {
  public:
    void SetQuiet(bool on) { quiet = on; }
    void AddLogMessage(const std::wstring& line) override;
    void OnLogFileFailed(const std::wstring& message) override;

  private:
    bool quiet = false;
};
