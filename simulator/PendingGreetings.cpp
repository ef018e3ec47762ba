/*
 * Keeps the waiting connections in order of arrival, so the first entry found for a host is its
 * oldest and the front is the oldest of all. Room is made before the new entry is appended.
 */
#include "simulator/PendingGreetings.h"

#include <algorithm>

// A limit of 0 becomes 1, so Add never seeks an oldest entry in an empty list.
PendingGreetings::PendingGreetings(std::size_t perHost, std::size_t total)
    : perHost(std::max<std::size_t>(1, perHost)), total(std::max<std::size_t>(1, total)) {}

std::vector<PendingGreetings::Evicted> PendingGreetings::Add(std::uint64_t id,
                                                             const asio::ip::address& host) {
    std::vector<Evicted> evicted;
    const auto fromHost = [&host](const Entry& entry) { return entry.host == host; };
    if (static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), fromHost)) >=
        perHost) {
        auto oldest = std::find_if(entries.begin(), entries.end(), fromHost);
        evicted.push_back({oldest->id, true});
        entries.erase(oldest);
    }
    // An eviction above already leaves a place free, so one Add pushes out at most one entry.
    if (entries.size() >= total) {
        evicted.push_back({entries.front().id, false});
        entries.pop_front();
    }
    entries.push_back({id, host});
    return evicted;
}

void PendingGreetings::Remove(std::uint64_t id) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [id](const Entry& entry) { return entry.id == id; });
    if (found != entries.end()) entries.erase(found);
}
