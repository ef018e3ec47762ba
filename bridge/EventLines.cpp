/*
 * An admitted event prints at once; a refused one only adds to two counts, which the next admitted
 * event or a one-second timer, whichever comes first, turns into a single summary line.
 */
#include "bridge/EventLines.h"

#include "simulator/ServerConsole.h"
#include "text/PeerText.h"

#include <string>

EventLines::EventLines(asio::io_context& io, ServerConsole& console)
    : console(console), heldTimer(io) {}

void EventLines::Show(const SimEvent& event, int streams) {
    if (!limiter.Admit(NoteLimiter::Clock::now())) {
        heldStreams += static_cast<std::uint64_t>(streams);
        if (!heldTimerArmed) {
            heldTimerArmed = true;
            heldTimer.expires_after(std::chrono::seconds(1));
            // Cancelling still runs this handler, with an error: the flag clears and nothing is
            // printed.
            heldTimer.async_wait([this](const std::error_code& error) {
                heldTimerArmed = false;
                if (!error) tellHeld();
            });
        }
        return;
    }
    // The summary goes out before the newer event's own line, keeping the output in order.
    tellHeld();
    console.Out("event: \"" + ShownPeerText(event.text) + "\" " + std::to_string(event.id) + " " +
                std::to_string(event.ttl) + " to " + std::to_string(streams) + " stream(s)");
}

void EventLines::Stop() {
    heldTimer.cancel();
}

void EventLines::tellHeld() {
    if (const std::size_t held = limiter.TakeHeld()) {
        console.Out("events: " + std::to_string(held) + " more to " + std::to_string(heldStreams) +
                    " stream(s) in all, not shown (at most " + std::to_string(kPerSecond) +
                    " lines a second)");
        heldStreams = 0;
    }
}
