// The check of a --server value before the runner connects: true when name is a
// server name as the client library's ConnectToServer takes it ("host",
// "host:port", "[v6]" or "[v6]:port", the port in decimal from 1 to 65535), so
// that a bad name is refused as an option (exit code 2) rather than as a failed
// connection. The runner includes the library's declaration (client/), never its
// implementation (wirelace/), so the rule is written out here once more;
// tests/ServerNameCheckTest.cpp holds it to VymWirelace::SplitServerName.
// A pure function; safe from any thread.
#pragma once

#include <string_view>

bool IsServerName(std::string_view name);
