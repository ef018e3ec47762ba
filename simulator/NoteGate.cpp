/*
 * Holds back notes that come too soon, keeping just the latest text and a count, so storage does
 * not grow with their number. Each line given out restarts the period.
 */
#include "simulator/NoteGate.h"

std::string NoteGate::Offer(Clock::time_point now, const std::string& note) {
    if (written && now - lastWritten < kPeriod) {
        ++held;
        lastHeld = note;
        return {};
    }
    const std::string line = withCount(note, held);
    held = 0;
    lastHeld.clear();
    written = true;
    lastWritten = now;
    return line;
}

std::string NoteGate::Release(Clock::time_point now) {
    if (held == 0) return {};
    // held includes the note being written: three held give the last one and "2 more".
    const std::string line = withCount(lastHeld, held - 1);
    held = 0;
    lastHeld.clear();
    written = true;
    lastWritten = now;
    return line;
}

std::string NoteGate::withCount(const std::string& note, std::size_t others) const {
    if (others == 0) return note;
    return note + "; " + std::to_string(others) + " more " + verb + " since";
}
