/*
 * Maps each case-folded event string to the table positions of the events that carry it. Rebuild
 * and Update feed entries through Add, and Find folds a record's string with the same Fold, so
 * equal text yields equal keys. Positions are added in ascending order, which the merge in
 * ForEachCandidate relies on to visit events in table order.
 */
#include "core/EventMatchIndex.h"

#include "text/CaseFold.h"

#include <cstring>

namespace {

// Writes the folded form of length bytes of text into out (at least length bytes).
void Fold(const char* text, std::size_t length, char* out) {
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(FoldLatin1Case(static_cast<unsigned char>(text[i])));
}

}  // namespace

void EventMatchIndex::Rebuild(const std::vector<EventEntry>& events) {
    byFoldedString.clear();
    anyString.clear();
    indexedCount = events.size();
    used = events.size() >= kSmallestIndexedTable;
    if (!used) return;
    for (std::size_t position = 0; position < events.size(); ++position)
        Add(events[position], static_cast<int>(position));
}

void EventMatchIndex::Update(const std::vector<EventEntry>& events, std::size_t position) {
    const bool appended = position == indexedCount && events.size() == indexedCount + 1;
    // Appending the 16th event also lands here: used is still false from the 15 before it, so the
    // whole table has to be indexed at once.
    if (!appended || (events.size() >= kSmallestIndexedTable) != used) return Rebuild(events);
    indexedCount = events.size();
    if (used) Add(events[position], static_cast<int>(position));
}

void EventMatchIndex::Add(const EventEntry& entry, int position) {
    if (entry.matchAnyString) {
        anyString.push_back(position);
        return;
    }
    char folded[sizeof entry.eventString];
    const std::size_t length = std::strlen(entry.eventString);
    Fold(entry.eventString, length, folded);
    byFoldedString[std::string(folded, length)].push_back(position);
}

const EventMatchIndex::Positions* EventMatchIndex::Find(const char* recordString,
                                                        std::size_t length) const {
    // Longer than any stored string: no event can have it.
    if (length > static_cast<std::size_t>(EventEntry::kMaxEventStringLength)) return nullptr;
    // Room for 127 characters and no NUL; the view below carries the length instead.
    char folded[EventEntry::kMaxEventStringLength];
    Fold(recordString, length, folded);
    auto found = byFoldedString.find(std::string_view(folded, length));
    return found == byFoldedString.end() ? nullptr : &found->second;
}
