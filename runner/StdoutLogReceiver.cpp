/*
 * Prints log lines on standard output, thinned out by a one-second window when quiet.
 * AddLogMessage decides whether a line passes, and Flush turns the count of dropped lines into a
 * note; both write through Print.
 */
#include "runner/StdoutLogReceiver.h"

#include "logging/LogFile.h"
#include "text/Utf8.h"

#include <cstdio>
#include <string>

namespace {

// The level tag must stand at the very start of the line; one further in does not count.
bool IsWarningOrWorse(const std::wstring& line) {
    for (int level : {LOG_FATAL, LOG_ERROR, LOG_WARNING}) {
        if (line.starts_with(LogFile::GetLevelTag(level))) return true;
    }
    return false;
}

}  // namespace

void StdoutLogReceiver::AddLogMessage(const std::wstring& line) {
    if (quiet) {
        if (!IsWarningOrWorse(line)) return;
        const auto now = std::chrono::steady_clock::now();
        // The window opens with a warning or error, not on a timer, so the note on dropped lines
        // waits for the next such line or an outside Flush. With 25 errors in one window, 10 are
        // printed and 15 counted.
        if (now - secondBegan >= std::chrono::seconds(1)) {
            Flush();
            secondBegan = now;
            printedThisSecond = 0;
        }
        if (printedThisSecond == kQuietLinesPerSecond) {
            ++leftOut;
            return;
        }
        ++printedThisSecond;
    }
    Print(ToUtf8(line));
}

void StdoutLogReceiver::Flush() {
    if (leftOut == 0) return;
    Print("zelvane-run: " + std::to_string(leftOut) +
          " more warnings and errors left out here (--quiet prints at most " +
          std::to_string(kQuietLinesPerSecond) + " a second); the log file has them all");
    leftOut = 0;
}

void StdoutLogReceiver::OnLogFileFailed(const std::wstring& message) {
    std::fprintf(stderr, "zelvane-run: %s\n", ToUtf8(message).c_str());
    std::fflush(stderr);
}

void StdoutLogReceiver::Print(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
