// EventMatchIndex finds the events of a large table whose event string can match
// a record's string, without comparing the record with every event: the events
// with a string are kept by their case-folded string, the events whose string is
// *any* in a list of their own, and the two are merged in table order.
//
// It holds positions into the EventProcessor's table and is rebuilt by the table
// on every change (on the user-interface thread, while monitoring is off). Lookups
// only read it, so any number of threads may look up at once while nobody
// rebuilds. Small tables are walked directly: IsUsed says whether the index pays.
#pragma once

#include "core/EventEntry.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class EventMatchIndex {
  public:
    // Tables up to this size are walked; the index is left empty for them.
    static constexpr std::size_t kSmallestIndexedTable = 16;

    // Indexes the whole table anew.
    void Rebuild(const std::vector<EventEntry>& events);
    // The event string at position changed; an event just appended to the table
    // costs no rebuild, any other change rebuilds.
    void Update(const std::vector<EventEntry>& events, std::size_t position);
    bool IsUsed() const { return used; }

    // Calls visit(position) for every event whose string is *any* or equals the
    // record's string ignoring case, in table order. recordStringLength: none when
    // the record's field holds no NUL (then only the *any* events qualify).
    template <typename Visit>
    void ForEachCandidate(const char* recordString, std::optional<std::size_t> recordStringLength,
                          Visit&& visit) const;

  private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };
    using Positions = std::vector<int>;

    const Positions* Find(const char* recordString, std::size_t length) const;
    void Add(const EventEntry& entry, int position);

    bool used = false;
    std::size_t indexedCount = 0;  // the table's size when last brought up to date
    std::unordered_map<std::string, Positions, KeyHash, std::equal_to<>> byFoldedString;
    Positions anyString;
};

template <typename Visit>
void EventMatchIndex::ForEachCandidate(const char* recordString,
                                       std::optional<std::size_t> recordStringLength,
                                       Visit&& visit) const {
    static const Positions kNone;
    const Positions* named = recordStringLength ? Find(recordString, *recordStringLength) : nullptr;
    if (!named) named = &kNone;
    auto a = named->begin(), aEnd = named->end();
    auto b = anyString.begin(), bEnd = anyString.end();
    while (a != aEnd || b != bEnd) {
        if (b == bEnd || (a != aEnd && *a < *b)) {
            visit(*a++);
        } else {
            visit(*b++);
        }
    }
}
