// EventLines writes the bridge's "event: ..." line of each event to standard
// output, at most kPerSecond a second; the events beyond them are counted and
// told in one "events: N more ..." line a second later, so that a device at full
// rate does not fill the disk with the bridge's output.
//
// It runs on the server's I/O thread (the thread of the context it is given);
// Stop cancels its timer and must be called there too, before the context ends.
// Borrows the console, which must outlive it.
#pragma once

#include "bridge/NoteLimiter.h"
#include "simulator/SimEventParser.h"

#include <asio.hpp>

#include <cstdint>

class ServerConsole;

class EventLines {
  public:
    static constexpr int kPerSecond = 20;

    EventLines(asio::io_context& io, ServerConsole& console);

    // The event went out to streams open streams.
    void Show(const SimEvent& event, int streams);
    void Stop();

  private:
    void tellHeld();

    ServerConsole& console;
    NoteLimiter limiter{kPerSecond};
    asio::steady_timer heldTimer;  // tells the count of the lines held back
    bool heldTimerArmed = false;
    std::uint64_t heldStreams = 0;  // the records the held events went out as
};
