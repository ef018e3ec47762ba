// PendingGreetings holds a server's connections that have not greeted yet, oldest
// first, with the host each came from, and keeps them within two limits: so many
// per host and so many in all. Add returns the connections that a new one pushes
// out, the oldest of its host first, then the oldest of all, for the server to
// close; so a client that greets promptly gets through however many silent
// sockets its host holds. Entries are named by an id the server chooses. One
// thread at a time (the server's I/O thread).
#pragma once

// A standard header before asio's: asio picks its allocation functions from what
// the standard library has declared, and every file must pick the same ones.
#include <cstddef>

#include <asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

class PendingGreetings {
  public:
    static constexpr std::size_t kDefaultPerHost = 4;
    static constexpr std::size_t kDefaultTotal = 64;

    struct Evicted {
        std::uint64_t id;
        bool hostFull;  // pushed out by its own host's limit, not the total's
    };

    explicit PendingGreetings(std::size_t perHost = kDefaultPerHost,
                              std::size_t total = kDefaultTotal);

    // Adds id from host and returns the entries it pushes out, removed already.
    std::vector<Evicted> Add(std::uint64_t id, const asio::ip::address& host);
    // Forgets id (greeted or closed); nothing when it is not held.
    void Remove(std::uint64_t id);
    std::size_t Count() const { return entries.size(); }
    std::size_t PerHost() const { return perHost; }
    std::size_t Total() const { return total; }

  private:
    struct Entry {
        std::uint64_t id;
        asio::ip::address host;
    };

    std::size_t perHost;
    std::size_t total;
    std::list<Entry> entries;  // oldest first; at most total, few enough to scan
};
