// The server names ConnectToServer takes: "host", "host:port", "[v6]" or
// "[v6]:port", the port from 1 to 65535 (WirelaceClient::kDefaultPort when none is
// given). A pure function; safe from any thread.
#pragma once

#include <string>

namespace VymWirelace {

// Splits name into host and port (decimal text). False for an empty host or a
// bad port; host and port are then unspecified.
bool SplitServerName(const std::string& name, std::string& host, std::string& port);

}  // namespace VymWirelace
