/*
 * Splits a server name by looking first for a bracketed host, then for a lone colon, and checks
 * the port text the same way for both forms.
 */
#include "wirelace/ServerName.h"

#include "client/WirelaceClient.h"

#include <algorithm>

namespace VymWirelace {

bool SplitServerName(const std::string& name, std::string& host, std::string& port) {
    port = std::to_string(WirelaceClient::kDefaultPort);
    std::string portText;
    if (!name.empty() && name.front() == '[') {
        auto close = name.find(']');
        if (close == std::string::npos) return false;
        host = name.substr(1, close - 1);
        if (close + 1 < name.size()) {
            if (name[close + 1] != ':') return false;
            portText = name.substr(close + 2);
            if (portText.empty()) return false;
        }
    } else {
        auto colon = name.find(':');
        // Two or more colons mean a bare IPv6 address, so "::1" becomes the host whole and the
        // default port stays.
        bool singleColon =
            colon != std::string::npos && name.find(':', colon + 1) == std::string::npos;
        host = singleColon ? name.substr(0, colon) : name;
        if (singleColon) {
            portText = name.substr(colon + 1);
            if (portText.empty()) return false;
        }
    }
    if (host.empty()) return false;
    if (!portText.empty()) {
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // At most five digits reach here, so stoi cannot overflow or throw; "00080" becomes 80 and
        // is handed back as "80".
        int value = std::stoi(portText);
        if (value < 1 || value > 65535) return false;
        port = std::to_string(value);
    }
    return true;
}

}  // namespace VymWirelace
