#include "runner/ServerNameCheck.h"

namespace {

// 1 to 65535 in at most five decimal digits (leading zeros allowed).
bool IsPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

bool IsServerName(std::string_view name) {
    if (name.starts_with('[')) {
        // "[v6]" or "[v6]:port", the address not empty.
        const std::size_t close = name.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        const std::string_view rest = name.substr(close + 1);
        return rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)));
    }
    // One colon parts host from port; with more, the whole name is an address.
    const std::size_t colon = name.find(':');
    const bool singleColon =
        colon != std::string_view::npos && name.find(':', colon + 1) == std::string_view::npos;
    const std::string_view host = singleColon ? name.substr(0, colon) : name;
    return !host.empty() && (!singleColon || IsPort(name.substr(colon + 1)));
}
