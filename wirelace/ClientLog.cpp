/*
 * Formats log entries as text lines and appends them to the open file, and limits how often
 * repeatable kinds of line get through. Write takes the lock and hands over to WriteLocked, which
 * expects it to be held already. FlushLeftOut holds the lock across its loop, so it must call
 * WriteLocked: the mutex is not recursive. AdmitRepeated only counts and leaves the writing to its
 * caller.
 */
#include "wirelace/ClientLog.h"

#include "text/Utf8.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace VymWirelace {

namespace {

const char* SeverityName(LogSeverity severity) {
    switch (severity) {
        case LogSeverity::Error:
            return "ERROR";
        case LogSeverity::Warning:
            return "WARNING";
        case LogSeverity::Notice:
            return "NOTICE";
        case LogSeverity::Debug:
            return "DEBUG";
    }
    return "";
}

std::string TimeText() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03d}", local, static_cast<int>(millis.count()));
}

}  // namespace

ClientLog::~ClientLog() {
    if (file) std::fclose(file);
}

bool ClientLog::Open(const std::wstring& fileName) {
    std::lock_guard guard(lock);
    if (file) std::fclose(file);
#ifdef _WIN32
    // Binary mode keeps the C runtime from expanding the "\n" of each "\r\n" once more.
    file = _wfopen(fileName.c_str(), L"wb");
#else
    file = std::fopen(ToUtf8(fileName).c_str(), "wb");
#endif
    return file != nullptr;
}

void ClientLog::Write(LogSeverity severity, std::string_view message) {
    std::lock_guard guard(lock);
    WriteLocked(severity, message);
}

void ClientLog::WriteLocked(LogSeverity severity, std::string_view message) {
    if (!file) return;
    std::string line = fmt::format("{} {} {}\r\n", TimeText(), SeverityName(severity), message);
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

// Of 25 lines within one window, 10 are admitted and 15 counted. The first line a second or more
// after the window began puts those 15 into summary and is itself line one of a new window. If no
// such line comes, the 15 wait for FlushLeftOut.
bool ClientLog::AdmitRepeated(RepeatedLine kind, std::optional<std::string>& summary) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(lock);
    RepeatCount& count = repeats[static_cast<int>(kind)];
    if (now - count.windowStart >= std::chrono::seconds(1)) {
        if (count.leftOut > 0) summary = LeftOutLine(kind, count.leftOut);
        count = RepeatCount{now, 0, 0};
    }
    if (count.written < kRepeatedPerSecond) {
        ++count.written;
        return true;
    }
    ++count.leftOut;
    return false;
}

void ClientLog::FlushLeftOut() {
    std::lock_guard guard(lock);
    for (int kind = 0; kind < static_cast<int>(RepeatedLine::kCount); ++kind) {
        RepeatCount& count = repeats[kind];
        if (count.leftOut == 0) continue;
        WriteLocked(LogSeverity::Warning,
                    LeftOutLine(static_cast<RepeatedLine>(kind), count.leftOut));
        // The window and its written count stay as they are, so a flush does not let more lines
        // through in the same second.
        count.leftOut = 0;
    }
}

std::string ClientLog::LeftOutLine(RepeatedLine kind, long long count) {
    const char* what = "";
    switch (kind) {
        case RepeatedLine::LateReply:
            what = "replies that nobody was waiting for";
            break;
        case RepeatedLine::kCount:
            break;
    }
    return fmt::format("{} more lines about {} were left out of this log", count, what);
}

}  // namespace VymWirelace
