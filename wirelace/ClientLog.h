// ClientLog is the library's own log file: one line per event worth knowing,
// "YYYY-MM-DD HH:MM:SS.mmm LEVEL text", UTF-8, "\r\n" line ends, flushed per line.
// Until a file is named, lines are dropped. Lines a peer can cause without bound
// (replies nobody waits for) go through WriteRepeated: at most
// kRepeatedPerSecond of a kind each second, and one line that sums up what was
// left out. Safe from any thread: one lock around the file and the counts.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace VymWirelace {

enum class LogSeverity { Error, Warning, Notice, Debug };

// The kinds of line a misbehaving peer can repeat without bound.
enum class RepeatedLine { LateReply, kCount };

class ClientLog {
  public:
    ClientLog() = default;
    ~ClientLog();
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;

    // Opens fileName anew (truncated), closing any earlier file. False when it
    // cannot be opened; lines are then dropped.
    bool Open(const std::wstring& fileName);
    static constexpr int kRepeatedPerSecond = 10;

    // message: UTF-8.
    void Write(LogSeverity severity, std::string_view message);
    // compose() gives the line; it is called only when the line is written.
    template <typename Compose>
    void WriteRepeated(RepeatedLine kind, LogSeverity severity, Compose&& compose);
    // Writes the summary of every kind with lines left out (on a close, say).
    void FlushLeftOut();

  private:
    struct RepeatCount {
        std::chrono::steady_clock::time_point windowStart;
        int written = 0;
        long long leftOut = 0;
    };

    // Counts a line of kind; true when it is to be written. summary: a line to
    // write first, for what the last window left out.
    bool AdmitRepeated(RepeatedLine kind, std::optional<std::string>& summary);
    static std::string LeftOutLine(RepeatedLine kind, long long count);
    void WriteLocked(LogSeverity severity, std::string_view message);

    std::mutex lock;
    std::FILE* file = nullptr;                                                // guarded by lock
    std::array<RepeatCount, static_cast<int>(RepeatedLine::kCount)> repeats;  // guarded by lock
};

template <typename Compose>
void ClientLog::WriteRepeated(RepeatedLine kind, LogSeverity severity, Compose&& compose) {
    std::optional<std::string> summary;
    const bool admitted = AdmitRepeated(kind, summary);
    if (summary) Write(LogSeverity::Warning, *summary);
    if (admitted) Write(severity, compose());
}

}  // namespace VymWirelace
