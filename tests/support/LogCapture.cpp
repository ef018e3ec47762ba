/*
 * Collects log lines, log file failures and message boxes in three vectors that share one mutex.
 * The callbacks append under the lock and the accessors return copies, so a test can inspect a
 * snapshot while other threads go on logging. The message accessors are built on Lines, and
 * Contains on Messages.
 */
#include "tests/support/LogCapture.h"

#include "logging/LogFile.h"

#include <algorithm>

namespace {
// Tag (14) + time stamp (13) + " - " (3).
constexpr size_t kPrefixLength = 30;
}  // namespace

LogCapture::LogCapture() {
    LogFile::SetReceiver(this);
    MessageBox::Install(this);
}

LogCapture::~LogCapture() {
    // Deregistered in the destructor body, while the vectors and the mutex still exist.
    LogFile::SetReceiver(nullptr);
    MessageBox::Install(nullptr);
}

void LogCapture::AddLogMessage(const std::wstring& line) {
    std::lock_guard guard(lock);
    lines.push_back(line);
}

void LogCapture::OnLogFileFailed(const std::wstring& message) {
    std::lock_guard guard(lock);
    fileFailures.push_back(message);
}

std::vector<std::wstring> LogCapture::FileFailures() const {
    std::lock_guard guard(lock);
    return fileFailures;
}

void LogCapture::ShowMessageBox(const std::wstring& caption, const std::wstring& text,
                                MessageBoxIcon icon) {
    std::lock_guard guard(lock);
    boxes.push_back({caption, text, icon});
}

std::vector<std::wstring> LogCapture::Lines() const {
    std::lock_guard guard(lock);
    return lines;
}

std::vector<std::wstring> LogCapture::Messages() const {
    std::vector<std::wstring> messages;
    // Lines takes the lock itself, so it must not be held here: std::mutex is not recursive. A
    // 42-character line yields its last 12 characters, while one shorter than the 30-character
    // prefix is kept whole.
    for (const std::wstring& line : Lines())
        messages.push_back(line.size() >= kPrefixLength ? line.substr(kPrefixLength) : line);
    return messages;
}

std::vector<std::wstring> LogCapture::Messages(int level) const {
    const std::wstring tag = LogFile::GetLevelTag(level);
    std::vector<std::wstring> messages;
    for (const std::wstring& line : Lines()) {
        // Unlike the overload without a level, this one leaves out lines too short to hold the
        // prefix.
        if (line.compare(0, tag.size(), tag) == 0 && line.size() >= kPrefixLength)
            messages.push_back(line.substr(kPrefixLength));
    }
    return messages;
}

std::vector<RecordedBox> LogCapture::Boxes() const {
    std::lock_guard guard(lock);
    return boxes;
}

bool LogCapture::Contains(const std::wstring& message) const {
    const std::vector<std::wstring> messages = Messages();
    // Matches a whole message, not a part of one.
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

void LogCapture::Clear() {
    std::lock_guard guard(lock);
    lines.clear();
    boxes.clear();
}
