/*
 * Turns address text into host and port and back, checking both halves before the caller's address
 * is touched.
 */
#include "metrics/MetricsAddress.h"

#include <arpa/inet.h>

#include <charconv>

namespace {

constexpr const char* kExpected =
    "must be PORT or HOST:PORT, HOST an IPv4 address or localhost, PORT from 0 to 65535";

bool ReadPort(std::string_view text, int& port) {
    // Five digits cannot overflow an int, and from_chars must consume them all: "80a" fails on its
    // end pointer, "70000" on the range.
    if (text.empty() || text.size() > 5) return false;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), port);
    return failure == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

bool IsIPv4Address(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

int MetricsAddress::Parse(std::string_view text, MetricsAddress& address, std::string& error) {
    // Filled here and copied out last, so a failed parse leaves address as it was. Text without a
    // colon, "9100", keeps the default host.
    MetricsAddress read;
    const size_t colon = text.rfind(':');
    std::string_view portText = text;
    if (colon != std::string_view::npos) {
        read.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        // inet_pton reads dotted numbers only, so the name is replaced before the check.
        if (read.host == "localhost") read.host = "127.0.0.1";
        if (!IsIPv4Address(read.host)) {
            error = kExpected;
            return -1;
        }
    }
    if (!ReadPort(portText, read.port)) {
        error = kExpected;
        return -1;
    }
    address = read;
    return 0;
}

std::string MetricsAddress::Text() const {
    return host + ":" + std::to_string(port);
}
