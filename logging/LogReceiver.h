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
};
