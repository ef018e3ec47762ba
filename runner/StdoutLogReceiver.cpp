#include "runner/StdoutLogReceiver.h"

#include "logging/LogFile.h"
#include "text/Utf8.h"

#include <cstdio>

namespace {

bool IsWarningOrWorse(const std::wstring& line) {
    for (int level : {LOG_FATAL, LOG_ERROR, LOG_WARNING}) {
        if (line.starts_with(LogFile::GetLevelTag(level))) return true;
    }
    return false;
}

}  // namespace

void StdoutLogReceiver::AddLogMessage(const std::wstring& line) {
    if (quiet && !IsWarningOrWorse(line)) return;
    const std::string bytes = ToUtf8(line);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void StdoutLogReceiver::OnLogFileFailed(const std::wstring& message) {
    std::fprintf(stderr, "zelvane-run: %s\n", ToUtf8(message).c_str());
    std::fflush(stderr);
}
