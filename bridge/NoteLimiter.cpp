/*
 * Counts in windows, each opened by the first call a second or more after the last one opened.
 */
#include "bridge/NoteLimiter.h"

bool NoteLimiter::Admit(Clock::time_point now) {
    if (now - windowStart >= std::chrono::seconds(1)) {
        windowStart = now;
        shownInWindow = 0;
    }
    if (shownInWindow < perSecond) {
        ++shownInWindow;
        return true;
    }
    ++held;
    return false;
}

std::size_t NoteLimiter::TakeHeld() {
    const std::size_t taken = held;
    held = 0;
    return taken;
}
