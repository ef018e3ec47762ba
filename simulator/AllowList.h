// AllowList is the set of client addresses a server accepts connections from,
// given as --allow ADDR[/PREFIX],...: IPv4 and IPv6 networks, a bare address
// being the one host. An IPv4 client reaching an IPv6 socket (::ffff:a.b.c.d) is
// matched as the IPv4 address it is. An empty list, as made by default, is not
// in use: Contains is then true for every address. Plain data; once filled it
// may be read from any thread.
#pragma once

// A standard header before asio's: asio picks its allocation functions from what
// the standard library has declared, and every file must pick the same ones.
#include <cstddef>

#include <asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class AllowList {
  public:
    // Adds every comma-separated entry of text. False, with error naming the
    // entry, when one is not an address with an optional prefix length in range;
    // the entries before it stay added.
    bool Add(const std::string& text, std::string& error);

    bool InUse() const { return !networks.empty(); }
    // True when the list is not in use or address lies in one of its networks.
    bool Contains(const asio::ip::address& address) const;
    // The entries as they are matched, "10.0.0.0/24, ::1", for the operator.
    std::string Describe() const;
    // The address a client is matched and shown as: an IPv4 client on an IPv6
    // socket (::ffff:a.b.c.d) is a.b.c.d.
    static asio::ip::address Unmapped(const asio::ip::address& address);

  private:
    struct Network {
        bool v6 = false;
        std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
        int prefix = 0;                        // bits that must match
    };

    bool addEntry(const std::string& entry, std::string& error);
    static bool Matches(const Network& network, const asio::ip::address& address);

    std::vector<Network> networks;
};
