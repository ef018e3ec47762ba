// ResponseList is one event's ordered response commands, each a command for the
// server or a "-delay" pause, and the event string that lines about its runs name.
// Every entry is looked at once when it is stored: whether it is a command that can
// leave without a hand-over (its words parse and it is not a pause), so that the
// road of a match copies what it sends and parses nothing.
//
// Thread safety: safe for concurrent access from multiple threads (one lock). The
// list may be edited while a run reads it; a run copies what it needs under the
// lock and reads the length again before every step.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class ResponseList {
  public:
    ResponseList() = default;
    ResponseList(const ResponseList&) = delete;
    ResponseList& operator=(const ResponseList&) = delete;

    // The list as the operator edits it. Each returns 0, or -1 after logging its
    // refusal (an empty command, an index out of range).
    int Add(const std::wstring& command);
    int Remove(int responseIndex);
    int Set(int responseIndex, const std::wstring& command);
    int Get(int responseIndex, std::wstring& out) const;
    int Count() const;

    void SetEventString(const std::wstring& value);
    std::wstring EventString() const;

    // The response at position; false past the end.
    bool CopyAt(size_t position, std::wstring& command) const;
    // Replaces commands with the responses from position on that can leave one
    // after the other: commands, not pauses, whose words parse, up to the first
    // that is not or max of them. Reuses the strings' storage.
    void CopyPlainCommands(size_t position, size_t max, std::vector<std::wstring>& commands) const;
    // True when the responses from position on still begin with commands.
    bool StillBeginsWith(size_t position, const std::vector<std::wstring>& commands) const;
    // How many responses there are from position on.
    int CountFrom(size_t position) const;

  private:
    struct Entry {
        std::wstring text;
        bool plainCommand = false;  // a command, not a pause, whose words parse
    };
    static Entry MakeEntry(const std::wstring& command);
    // With guard holding lock: true when responseIndex names a response;
    // otherwise releases the lock and logs message, composed with (index, last
    // index), as an error.
    bool CheckIndex(std::unique_lock<std::mutex>& guard, int responseIndex,
                    const wchar_t* message) const;

    mutable std::mutex lock;
    std::vector<Entry> entries;  // guarded by lock
    std::wstring eventString;    // guarded by lock
};
