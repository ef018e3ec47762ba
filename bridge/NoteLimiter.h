// NoteLimiter keeps a program's notes about what a peer does to at most
// kPerSecond (or a number of its own) a second: Admit says whether a note may be shown now, and
// counts the ones it holds back until TakeHeld hands their number on (the owner tells the operator
// how many were not shown). It only counts; showing and timing the count are the owner's. One
// thread at a time.
#pragma once

#include <chrono>
#include <cstddef>

class NoteLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPerSecond = 10;

    explicit NoteLimiter(int perSecond = kPerSecond) : perSecond(perSecond) {}

    // True when the note may be shown at now; false when it is held back.
    bool Admit(Clock::time_point now);
    // How many notes were held back since the last call; forgets them.
    std::size_t TakeHeld();

  private:
    int perSecond;
    Clock::time_point windowStart{};
    int shownInWindow = 0;
    std::size_t held = 0;
};
