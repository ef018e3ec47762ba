/*
 * Keeps the response texts in order under one lock, each with a flag worked out when it is stored.
 * Editing calls check the index under the lock and log refusals outside it. The reading calls hand
 * out copies, so a run holds no reference into the list while it sends or waits. Positions may
 * therefore shift between two calls, and StillBeginsWith lets a run check that commands it copied
 * earlier are still in place.
 */
#include "core/ResponseList.h"

#include "core/ParseCommandString.h"
#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "text/CaseFold.h"

#include <algorithm>

namespace {

// What each operation logs when the response index is out of range: (index, last index).
constexpr const wchar_t* kRemoveResponseIndexMessage =
    L"ResponseContainer::RemoveResponse() - Unable to remove response at list index(%d), the "
    L"index is out of range(0..%d)";
constexpr const wchar_t* kSetResponseIndexMessage =
    L"ResponseContainer::SetResponse() - Unable to set response at list index(%d), the index is "
    L"out of range(0..%d)";
constexpr const wchar_t* kGetResponseIndexMessage =
    L"ResponseContainer::GetResponse() - Unable to get response at list index(%d), the index is "
    L"out of range(0..%d)";

}  // namespace

// The flag is false for a pause and for text with an unmatched quote, which the worker has to
// handle itself. The test for words comes first because words[0] needs at least one.
ResponseList::Entry ResponseList::MakeEntry(const std::wstring& command) {
    std::vector<std::wstring> words;
    const bool parses = SplitCommandWords(command, words) && !words.empty();
    return Entry{command, parses && !EqualsIgnoringAsciiCase(words[0], L"-delay")};
}

int ResponseList::Add(const std::wstring& command) {
    if (command.empty()) {
        LogFile::WriteToLog(
            LOG_ERROR,
            L"ResponseContainer::AddResponse() - Unable to add response, the string is empty");
        return -1;
    }
    // Parsed before the lock is taken, so that a match copying its commands does not wait for it.
    Entry entry = MakeEntry(command);
    std::lock_guard guard(lock);
    entries.push_back(std::move(entry));
    return 0;
}

// On failure guard no longer holds the lock, so the caller must return without touching entries.
// The count is read before the release; for an empty list the message shows the range 0..-1.
bool ResponseList::CheckIndex(std::unique_lock<std::mutex>& guard, int responseIndex,
                              const wchar_t* message) const {
    const int count = static_cast<int>(entries.size());
    if (responseIndex >= 0 && responseIndex < count) return true;
    guard.unlock();
    LogFile::WriteToLog(LOG_ERROR, ComposeMessage(message, responseIndex, count - 1));
    return false;
}

int ResponseList::Remove(int responseIndex) {
    std::unique_lock guard(lock);
    if (!CheckIndex(guard, responseIndex, kRemoveResponseIndexMessage)) return -1;
    entries.erase(entries.begin() + responseIndex);
    return 0;
}

int ResponseList::Set(int responseIndex, const std::wstring& command) {
    // Checked before the index, so an empty command is refused with this message even when the
    // index is out of range too.
    if (command.empty()) {
        LogFile::WriteToLog(
            LOG_ERROR, ComposeMessage(L"ResponseContainer::SetResponse() - Unable to set response "
                                      L"at list index(%d), the string is empty",
                                      responseIndex));
        return -1;
    }
    Entry entry = MakeEntry(command);
    std::unique_lock guard(lock);
    if (!CheckIndex(guard, responseIndex, kSetResponseIndexMessage)) return -1;
    entries[responseIndex] = std::move(entry);
    return 0;
}

int ResponseList::Get(int responseIndex, std::wstring& out) const {
    std::unique_lock guard(lock);
    if (!CheckIndex(guard, responseIndex, kGetResponseIndexMessage)) return -1;
    out = entries[responseIndex].text;
    return 0;
}

int ResponseList::Count() const {
    std::lock_guard guard(lock);
    return static_cast<int>(entries.size());
}

void ResponseList::SetEventString(const std::wstring& value) {
    std::lock_guard guard(lock);
    eventString = value;
}

std::wstring ResponseList::EventString() const {
    std::lock_guard guard(lock);
    return eventString;
}

bool ResponseList::CopyAt(size_t position, std::wstring& command) const {
    std::lock_guard guard(lock);
    if (position >= entries.size()) return false;
    command = entries[position].text;
    return true;
}

// With the entries A, B, "-delay 5", C, position 0 and a max of 8 give A and B, while position 2
// gives nothing, as does a position past the end.
void ResponseList::CopyPlainCommands(size_t position, size_t max,
                                     std::vector<std::wstring>& commands) const {
    std::lock_guard guard(lock);
    size_t count = 0;
    while (count < max && position + count < entries.size() &&
           entries[position + count].plainCommand)
        ++count;
    commands.resize(count);
    for (size_t i = 0; i < count; ++i) commands[i].assign(entries[position + i].text);
}

// Compares texts, not identity: an entry set again to the same text still matches, and entries
// added behind the compared ones do not matter. Removing an earlier entry shifts the rest and
// usually makes it false.
bool ResponseList::StillBeginsWith(size_t position,
                                   const std::vector<std::wstring>& commands) const {
    std::lock_guard guard(lock);
    if (entries.size() < position + commands.size()) return false;
    return std::equal(
        commands.begin(), commands.end(), entries.begin() + position,
        [](const std::wstring& command, const Entry& entry) { return command == entry.text; });
}

int ResponseList::CountFrom(size_t position) const {
    std::lock_guard guard(lock);
    // Sizes are unsigned, so a position past the end, possible after removals during a run, must
    // give 0 before the subtraction could wrap.
    return static_cast<int>(entries.size() > position ? entries.size() - position : 0);
}
