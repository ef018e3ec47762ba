/*
 * Turns comma-separated entries into stored networks and tests clients against them by their
 * leading bits. Entries and clients both pass through Unmapped first, so an IPv4-mapped address
 * compares as IPv4 on either side. The stored bytes are in network order, which lets a prefix be
 * counted from the first byte on.
 */
#include "simulator/AllowList.h"

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

#include <algorithm>
#include <charconv>

namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

asio::ip::address AllowList::Unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool AllowList::Add(const std::string& text, std::string& error) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string entry = Trimmed(text.substr(start, comma - start));
        if (!addEntry(entry, error)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool AllowList::addEntry(const std::string& entry, std::string& error) {
    const std::size_t slash = entry.find('/');
    std::error_code code;
    const auto address = Unmapped(asio::ip::make_address(entry.substr(0, slash), code));
    if (entry.empty() || code) {
        error = "--allow: \"" + entry + "\" is not an IPv4 or IPv6 address";
        return false;
    }
    Network network;
    network.v6 = address.is_v6();
    const int bits = network.v6 ? 128 : 32;
    network.prefix = bits;
    if (slash != std::string::npos) {
        const std::string prefix = entry.substr(slash + 1);
        const char* end = prefix.data() + prefix.size();
        // from_chars stops at the first character that is no digit, so "24x" is caught by stop !=
        // end. It does accept a minus sign, hence the test for negative values, and it reports
        // overflow through failure.
        auto [stop, failure] = std::from_chars(prefix.data(), end, network.prefix);
        if (prefix.empty() || failure != std::errc() || stop != end || network.prefix < 0 ||
            network.prefix > bits) {
            error = "--allow: \"" + entry + "\" has a prefix length outside 0 to " +
                    std::to_string(bits);
            return false;
        }
    }
    if (network.v6) {
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
    } else {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
    }
    networks.push_back(network);
    return true;
}

bool AllowList::Contains(const asio::ip::address& address) const {
    if (networks.empty()) return true;
    const auto client = Unmapped(address);
    return std::any_of(networks.begin(), networks.end(),
                       [&](const Network& network) { return Matches(network, client); });
}

bool AllowList::Matches(const Network& network, const asio::ip::address& address) {
    // Without this test an IPv4 address would be compared with the first four bytes of an IPv6
    // network.
    if (network.v6 != address.is_v6()) return false;
    std::array<std::uint8_t, 16> bytes{};
    if (network.v6) {
        const auto v6 = address.to_v6().to_bytes();
        std::copy(v6.begin(), v6.end(), bytes.begin());
    } else {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    }
    const int whole = network.prefix / 8;
    if (!std::equal(bytes.begin(), bytes.begin() + whole, network.bytes.begin())) return false;
    const int rest = network.prefix % 8;
    // This also keeps the index below in range: a /128 network has whole equal to 16, one past the
    // last byte.
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (bytes[whole] & mask) == (network.bytes[whole] & mask);
}

std::string AllowList::Describe() const {
    std::string text;
    for (const Network& network : networks) {
        if (!text.empty()) text += ", ";
        asio::ip::address address;
        if (network.v6) {
            asio::ip::address_v6::bytes_type bytes;
            std::copy(network.bytes.begin(), network.bytes.end(), bytes.begin());
            address = asio::ip::address_v6(bytes);
        } else {
            asio::ip::address_v4::bytes_type bytes;
            std::copy(network.bytes.begin(), network.bytes.begin() + 4, bytes.begin());
            address = asio::ip::address_v4(bytes);
        }
        text += address.to_string();
        if (network.prefix != (network.v6 ? 128 : 32)) text += "/" + std::to_string(network.prefix);
    }
    return text;
}
