// ClientLog is the library's own log file: one line per event worth knowing,
// "YYYY-MM-DD HH:MM:SS.mmm LEVEL text", UTF-8, "\r\n" line ends, flushed per line.
// Until a file is named, lines are dropped. Safe from any thread: one lock
// around the file.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace VymWirelace {

enum class LogSeverity { Error, Warning, Notice, Debug };

class ClientLog {
  public:
    ClientLog() = default;
    ~ClientLog();
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;

    // Opens fileName anew (truncated), closing any earlier file. False when it
    // cannot be opened; lines are then dropped.
    bool Open(const std::wstring& fileName);
    // message: UTF-8.
    void Write(LogSeverity severity, std::string_view message);

  private:
    std::mutex lock;
    std::FILE* file = nullptr;  // guarded by lock
};

}  // namespace VymWirelace
