#include "runner/StdoutLogReceiver.h"

#include "text/Utf8.h"

#include <cstdio>

void StdoutLogReceiver::AddLogMessage(const std::wstring& line) {
    const std::string bytes = ToUtf8(line);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
