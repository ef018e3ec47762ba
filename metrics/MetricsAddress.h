// MetricsAddress is where --metrics serves: [HOST:]PORT, HOST an IPv4 address or
// "localhost", 127.0.0.1 when left out (the HTTP server under prometheus-cpp, as
// Debian builds it, listens on IPv4 only); PORT from 0 to 65535, 0 picking a
// free one. Plain data; Parse is a pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

struct MetricsAddress {
    std::string host = "127.0.0.1";
    int port = 0;

    // Reads text into address. Returns 0, or -1 with error saying what is wrong
    // (for an option's message: "must be ...").
    static int Parse(std::string_view text, MetricsAddress& address, std::string& error);

    // "HOST:PORT".
    std::string Text() const;
};
