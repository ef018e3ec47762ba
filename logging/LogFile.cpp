/*
 * Builds tagged, time-stamped log lines, writes them to one process-wide file and passes them to
 * an optional receiver. Operations that touch the file or the receiver take the lock of a single
 * shared state and work through its steps. WriteToLog appends the line's UTF-8 form to the file,
 * then hands the same text to the receiver, whether or not a file is open. SetLogFilename settles
 * the path and opens it, closing a different open file first. A file that fails is reported once,
 * through the receiver or on standard error.
 */
#include "logging/LogFile.h"

#include "logging/ComposeMessage.h"
#include "logging/MessageBox.h"
#include "logging/WholeLineFile.h"
#include "text/SystemError.h"
#include "text/Utf8.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

constexpr const wchar_t* kDefaultFileName = L"TarsionLogFile.txt";
constexpr const char* kLineEnd = "\r\n";

// The parts of a path as the C run-time splits them; both separators count.
struct SplitPath {
    std::wstring drive;
    std::wstring directory;
    std::wstring baseName;
    std::wstring extension;
};

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Cuts off the drive, then splits at the last separator, then at the last dot of what remains, so
// a dot in a directory name starts no extension. "C:\logs\run.old.cfg" gives "C:", "\logs\",
// "run.old" and ".cfg": the directory keeps its closing separator and the extension its dot.
SplitPath Split(const std::wstring& name) {
    SplitPath parts;
    size_t position = 0;
    if (name.size() >= 2 && name[1] == L':' && IsDriveLetter(name[0])) {
        parts.drive = name.substr(0, 2);
        position = 2;
    }
    const size_t lastSeparator = name.find_last_of(L"\\/");
    if (lastSeparator != std::wstring::npos && lastSeparator >= position) {
        parts.directory = name.substr(position, lastSeparator + 1 - position);
        position = lastSeparator + 1;
    }
    const std::wstring element = name.substr(position);
    const size_t dot = element.find_last_of(L'.');
    // Without a dot, npos makes this the whole element; ".cfg" leaves the base name empty.
    parts.baseName = element.substr(0, dot);
    if (dot != std::wstring::npos) parts.extension = element.substr(dot);
    return parts;
}

// On POSIX systems an absolute path plays the part of a path with a drive letter.
bool HasRoot(const SplitPath& parts) {
    // A leading backslash without a drive is no root, nor is a relative directory such as "logs/".
    return !parts.drive.empty() || (!parts.directory.empty() && parts.directory[0] == L'/');
}

// The tags are all 14 characters wide, so the time stamps after them line up. The views point at
// literals and stay valid.
constexpr std::wstring_view LevelTag(int level) {
    switch (level) {
        case LOG_FATAL:
            return L"-*  FATAL  *- ";
        case LOG_ERROR:
            return L"-*  ERROR  *- ";
        case LOG_WARNING:
            return L"-* WARNING *- ";
        case LOG_NOTICE:
            return L"-* NOTICE  *- ";
        case LOG_DATA:
            return L"-*  DATA   *- ";
        case LOG_DEBUG:
            return L"-*  DEBUG  *- ";
        default:
            return L"-* UNKNOWN *- ";
    }
}

// " hh:mm:ss.mmm" for the current local time. The local time of day is looked up
// once per second; the milliseconds are added by hand.
class TimeStampCache {
  public:
    void AppendNow(std::wstring& out) {
        const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
        const long long second = millis / 1000;
        // Lines within one second reuse the text and skip localtime_r. The cache has no lock of
        // its own and relies on the one in LogState.
        if (second != cachedSecond) {
            const std::time_t seconds = static_cast<std::time_t>(second);
            std::tm parts{};
            localtime_r(&seconds, &parts);
            wchar_t* digits = secondText;
            *digits++ = L' ';
            for (int value : {parts.tm_hour, parts.tm_min, parts.tm_sec}) {
                *digits++ = static_cast<wchar_t>(L'0' + value / 10);
                *digits++ = static_cast<wchar_t>(L'0' + value % 10);
                *digits++ = L':';
            }
            cachedSecond = second;
        }
        // A count ending in 047 appends 0, 4 and 7; keeping the leading zeros holds the stamp at
        // 13 characters.
        const int fraction = static_cast<int>(millis % 1000);
        out.append(secondText, 9);
        out += L'.';
        out += static_cast<wchar_t>(L'0' + fraction / 100);
        out += static_cast<wchar_t>(L'0' + fraction / 10 % 10);
        out += static_cast<wchar_t>(L'0' + fraction % 10);
    }

  private:
    long long cachedSecond = -1;
    wchar_t secondText[10] = {};  // " hh:mm:ss:"; the last colon is not used
};

// The process-wide state behind the class-level operations.
struct LogState {
    std::mutex lock;
    // Guarded by lock:
    std::wstring fileName;
    // The path of the last attempt to open, even a failed one; a close leaves it in place.
    std::wstring fullPath;
    // Either empty or ending in a separator, because the file name is appended to it directly.
    std::wstring directory;
    WholeLineFile file;
    bool failureReported = false;  // the failure of the open file has been told
    // Borrowed, may be null, and called with lock held.
    LogReceiver* receiver = nullptr;
    TimeStampCache timeStamps;
    std::wstring line;  // the line being written, kept for its storage
    std::string bytes;  // its UTF-8 form

    // Each step below expects lock to be held. A message box it needs is returned
    // as its text, to be shown once the lock is released.
    int WriteLineLocked(std::wstring_view text);
    // Tells, once per file, that the file failed: an ERROR line to the receiver
    // (which can no longer reach the file), or to standard error without one.
    void ReportFailureLocked();
    int OpenLocked(std::optional<std::wstring>& box);
    int CloseLocked(std::optional<std::wstring>& box);
};

// Built on first use, which the language makes thread-safe, so constructors of other static
// objects can log too.
LogState& State() {
    static LogState state;
    return state;
}

void ShowPendingBox(const std::optional<std::wstring>& box) {
    if (box) MessageBox::ShowStandard(*box);
}

// Returns -1 without an open file, otherwise the result of the append. Callers follow up with
// ReportFailureLocked, which tells of a failure.
int LogState::WriteLineLocked(std::wstring_view text) {
    if (!file.IsOpen()) return -1;
    bytes.clear();
    AppendUtf8(text, bytes);
    bytes += kLineEnd;
    return file.Append(bytes);
}

void LogState::ReportFailureLocked() {
    if (file.WriteError() == 0 || failureReported) return;
    failureReported = true;
    const std::wstring message = ComposeMessage(
        L"The log file %s cannot be written: %s. The log's lines from here on are not in the "
        L"file.",
        fullPath, FromUtf8(SystemErrorText(file.WriteError())));
    if (!receiver) {
        std::fprintf(stderr, "%s\n", ToUtf8(message).c_str());
        std::fflush(stderr);
        return;
    }
    // Assembled here because WriteToLog would take the lock this thread already holds.
    std::wstring report(LevelTag(LOG_ERROR));
    timeStamps.AppendNow(report);
    report += L" - ";
    report += message;
    // A receiver must not call a locking LogFile operation from either call on this thread: the
    // mutex is not recursive.
    receiver->AddLogMessage(report);
    receiver->OnLogFileFailed(message);
}

// Asking for the path that is already open returns 0 and writes nothing; after a failed open the
// same path is tried again.
int LogState::OpenLocked(std::optional<std::wstring>& box) {
    const std::wstring path = directory + (fileName.empty() ? kDefaultFileName : fileName);
    if (file.IsOpen()) {
        if (path == fullPath) return 0;
        // Must come before fullPath changes, so that a failure reported during the close names the
        // old file.
        CloseLocked(box);
    }
    fullPath = path;
    failureReported = false;
    int error = 0;
    if (file.Open(PathFromWide(path).string(), error) != 0) {
        box = ComposeMessage(
            L"Error openning filename: %s, file may be invalid, please check the filename ", path);
        return -1;
    }
    // The results of the two header lines are not returned: the open still counts as a success,
    // and ReportFailureLocked tells of a write error.
    WriteLineLocked(ComposeMessage(L"Vyrmell Base Log File Opened - File Name:  %s", path));
    const LocalTime now = LocalTime::Now();
    WriteLineLocked(ComposeMessage(L"Time Opened: (m/d/y)  %d/%d/%d at time %d:%d:%d.%d", now.month,
                                   now.day, now.year, now.hour, now.minute, now.second,
                                   now.millisecond));
    ReportFailureLocked();
    return 0;
}

int LogState::CloseLocked(std::optional<std::wstring>& box) {
    if (!file.IsOpen()) {
        box = L"Unable to close Log File.  There is currently not a log file open.";
        return -1;
    }
    // The text has a line break of its own besides the one WriteLineLocked adds, so an empty line
    // follows it.
    WriteLineLocked(L"Log File Closed - End of File\r\n");
    file.Close();
    // Comes after Close so that an error from the closing line or recorded by Close itself is
    // still told.
    ReportFailureLocked();
    return 0;
}

}  // namespace

// The result speaks for the file alone: without an open file it is -1, although the receiver still
// gets the line.
int LogFile::WriteToLog(int level, const std::wstring& message) {
    LogState& state = State();
    std::lock_guard guard(state.lock);
    // The time is read under the lock, so stamps never go backwards between lines.
    std::wstring& line = state.line;
    line.assign(LevelTag(level));
    state.timeStamps.AppendNow(line);
    line += L" - ";
    line += message;
    const int result = state.WriteLineLocked(line);
    if (state.receiver) state.receiver->AddLogMessage(line);
    state.ReportFailureLocked();
    return result;
}

int LogFile::SetLogFilename(const std::wstring& name) {
    if (name.empty()) {
        // Logged before any guard is taken, since WriteToLog locks for itself. The open file and
        // the stored names stay as they were.
        WriteToLog(
            LOG_ERROR,
            L"LogFile::SetLogFilename() - Error, invalid parameter, filename string is empty.");
        return -1;
    }
    const SplitPath parts = Split(name);
    std::optional<std::wstring> box;
    int result = 0;
    {
        LogState& state = State();
        std::lock_guard guard(state.lock);
        // A directory counts only under a root: "/var/log/run.cfg" gives "/var/log/", while
        // "logs/run.cfg" loses "logs/" and "C:run" its drive, which leaves the file relative to
        // the working directory.
        state.directory = HasRoot(parts) && !parts.directory.empty() ? parts.drive + parts.directory
                                                                     : std::wstring();
        // The given extension is replaced, so "run.cfg" becomes "run.txt". A name ending in a
        // separator changes the directory only and keeps the earlier file name, or the default if
        // there was none.
        if (!parts.baseName.empty()) state.fileName = parts.baseName + L".txt";
        result = state.OpenLocked(box) != 0 ? -1 : 0;
    }
    // The guard's scope has ended, so a presenter that logs can take the lock.
    ShowPendingBox(box);
    return result;
}

int LogFile::CloseLogFile() {
    std::optional<std::wstring> box;
    int result = 0;
    {
        LogState& state = State();
        std::lock_guard guard(state.lock);
        result = state.CloseLocked(box);
    }
    ShowPendingBox(box);
    return result;
}

// Null detaches the receiver. Since receivers are called under this lock, no call to the old one
// is still running once this returns, and its owner may then destroy it.
void LogFile::SetReceiver(LogReceiver* receiver) {
    LogState& state = State();
    std::lock_guard guard(state.lock);
    state.receiver = receiver;
}

std::wstring LogFile::GetLevelTag(int level) {
    return std::wstring(LevelTag(level));
}

std::wstring LogFile::GetTimeStamp() {
    return FormatTimeStamp(LocalTime::Now());
}

// Gives " 14:05:09.007", the same form TimeStampCache appends to log lines.
std::wstring LogFile::FormatTimeStamp(const LocalTime& time) {
    return ComposeMessage(L" %02u:%02u:%02u.%03u", time.hour, time.minute, time.second,
                          time.millisecond);
}

int LogFile::GetWriteError() {
    LogState& state = State();
    std::lock_guard guard(state.lock);
    return state.file.WriteError();
}

long long LogFile::GetLinesLost() {
    LogState& state = State();
    std::lock_guard guard(state.lock);
    return state.file.LinesLost();
}

// Returns a copy made under the lock, because another thread may be opening a different file.
std::wstring LogFile::GetFullPath() {
    LogState& state = State();
    std::lock_guard guard(state.lock);
    return state.fullPath;
}
