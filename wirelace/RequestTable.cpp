/*
 * Keeps awaited requests in a map by id and hands each entry out once. An entry leaves by
 * TakeReplied, Unlist or CloseAndFailAll, all under the lock, so a promise taken for a reply is
 * not also failed by the close.
 */
#include "wirelace/RequestTable.h"

#include <utility>

namespace VymWirelace {

// On true the entries have been moved from; on false they are untouched.
bool RequestTable::List(std::vector<Entry>& toList) {
    std::lock_guard guard(lock);
    if (closed) return false;
    for (Entry& entry : toList) {
        const std::uint32_t requestId = entry.requestId;
        // emplace keeps an entry already listed under the same id, so ids must be unique among
        // awaited requests.
        entries.emplace(requestId, std::move(entry));
    }
    return true;
}

bool RequestTable::List(Entry entry) {
    std::lock_guard guard(lock);
    if (closed) return false;
    const std::uint32_t requestId = entry.requestId;
    entries.emplace(requestId, std::move(entry));
    return true;
}

RequestTable::Entry RequestTable::TakeReplied(std::uint32_t requestId) {
    std::lock_guard guard(lock);
    auto found = entries.find(requestId);
    if (found == entries.end()) return {};
    Entry entry = std::move(found->second);
    entries.erase(found);
    // Decided while the replied request is still the caller's, so the caller has
    // not yet looked at its follow-on.
    if (entry.followOn && !entry.followOn->proceed->load()) {
        entries.erase(entry.followOn->requestId);
        entry.followOn->Decide(FollowOnOutcome::NotSent);
        entry.followOn.reset();
    }
    return entry;
}

bool RequestTable::Unlist(std::uint32_t requestId) {
    std::lock_guard guard(lock);
    return entries.erase(requestId) > 0;
}

void RequestTable::CloseAndFailAll() {
    std::map<std::uint32_t, Entry> failed;
    {
        std::lock_guard guard(lock);
        closed = true;
        // Swapping empties the table under the lock, so a second call finds nothing and sets no
        // promise twice.
        failed.swap(entries);
    }
    for (auto& [requestId, entry] : failed) entry.reply->set_value(std::nullopt);
}

}  // namespace VymWirelace
