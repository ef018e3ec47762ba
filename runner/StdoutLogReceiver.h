// StdoutLogReceiver is zelvane-run's receiver of log lines: it writes each line
// to standard output as UTF-8 and flushes it. LogFile calls it under its lock, so
// lines keep the log file's order. Safe from any thread (under that lock).
#pragma once

#include "logging/LogReceiver.h"

class StdoutLogReceiver : public LogReceiver {
  public:
    void AddLogMessage(const std::wstring& line) override;
};
