#include "metrics/MetricsAddress.h"

#include <arpa/inet.h>

#include <charconv>

namespace {

constexpr const char* kExpected =
    "must be PORT or HOST:PORT, HOST an IPv4 address, localhost or [IPv6], PORT from 0 to 65535";

bool ReadPort(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), port);
    return failure == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

bool IsAddress(int family, const std::string& host) {
    unsigned char bytes[16];
    return inet_pton(family, host.c_str(), bytes) == 1;
}

}  // namespace

int MetricsAddress::Parse(std::string_view text, MetricsAddress& address, std::string& error) {
    MetricsAddress read;
    const size_t colon = text.rfind(':');
    std::string_view portText = text;
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
        if (bracketed) host = host.substr(1, host.size() - 2);
        read.host = std::string(host);
        if (read.host == "localhost") read.host = "127.0.0.1";
        const bool valid =
            bracketed ? IsAddress(AF_INET6, read.host) : IsAddress(AF_INET, read.host);
        if (!valid) {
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

std::string MetricsAddress::WithPort(int otherPort) const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(otherPort);
}
