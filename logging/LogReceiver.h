// The receiver of every log line besides the file: the main window's message list.
// LogFile calls AddLogMessage while it holds its lock, from whatever thread wrote
// the line, so an implementation must return at once (queue the line, never wait
// for another thread) and must not write to the log itself.
#pragma once

#include <string>

class LogReceiver {
  public:
    virtual ~LogReceiver() = default;
    virtual void AddLogMessage(const std::wstring& line) = 0;
    // The log file cannot be written (message says which and why); called once per
    // file, under the same lock, after the ERROR line that says so went to
    // AddLogMessage. The lines that follow reach the receiver alone.
    virtual void OnLogFileFailed(const std::wstring& message) { static_cast<void>(message); }
};
