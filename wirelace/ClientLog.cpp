#include "wirelace/ClientLog.h"

#include "wirelace/WireText.h"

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
    file = _wfopen(fileName.c_str(), L"wb");
#else
    file = std::fopen(WireText::ToUtf8(fileName).c_str(), "wb");
#endif
    return file != nullptr;
}

void ClientLog::Write(LogSeverity severity, std::string_view message) {
    std::string line = fmt::format("{} {} {}\r\n", TimeText(), SeverityName(severity), message);
    std::lock_guard guard(lock);
    if (!file) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

}  // namespace VymWirelace
