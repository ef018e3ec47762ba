// HttpGet asks a server on 127.0.0.1 for one page over HTTP/1.0 with a plain
// socket, as a scraper would, and waits at most a time limit for the whole
// answer. For tests of what our programs serve, and of the Prometheus they feed.
// POSIX only; a pure function of the server's answer, safe from any thread.
#pragma once

#include <chrono>
#include <string>

struct HttpAnswer {
    int status = 0;  // 0: no answer (refused, cut short, too slow)
    std::string body;
};

// method "GET" (or another, to see it refused); target the path with its query.
HttpAnswer HttpGet(int port, const std::string& target, const std::string& method = "GET",
                   std::chrono::milliseconds limit = std::chrono::seconds(5));

// A port on 127.0.0.1 that was free a moment ago (bound to port 0 and let go).
int FreeLoopbackPort();

// A listener on a free port of 127.0.0.1, held while the object lives: a port
// another program has taken. Port() is 0 when none could be had.
class HeldLoopbackPort {
  public:
    HeldLoopbackPort();
    ~HeldLoopbackPort();
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

    int Port() const { return port; }

  private:
    int handle = -1;
    int port = 0;
};
