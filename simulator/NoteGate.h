// NoteGate keeps one kind of a server's notes about connections (refused, closed
// before the greeting) to about one a second, however many a peer causes. Offer
// gives the line to write now, or holds it back; Release, once a second has
// passed since the last line, gives the last note held back. A line written after
// others were held back tells how many: "LINE; 12 more refused since". It only
// decides and counts; writing and timing are the owner's. One thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class NoteGate {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPeriod{1};

    // verb names what happened to the ones held back: "refused", "closed".
    explicit NoteGate(std::string verb) : verb(std::move(verb)) {}

    // The line to write at now for note, or "" when it is held back (a line was
    // written less than kPeriod ago).
    std::string Offer(Clock::time_point now, const std::string& note);
    bool HasHeld() const { return held > 0; }
    // When Release may give what is held back.
    Clock::time_point NextOpening() const { return lastWritten + kPeriod; }
    // The last note held back, with the count of the others, as the line to
    // write at now; "" when nothing is held. Counts as a line written.
    std::string Release(Clock::time_point now);

  private:
    std::string withCount(const std::string& note, std::size_t others) const;

    std::string verb;
    bool written = false;
    Clock::time_point lastWritten{};
    std::size_t held = 0;
    std::string lastHeld;
};
