// ReplayEvents reads the events a replay feeds in, with their spacing, from either
// of two files: a session record (its "match" lines; the matches of one record
// count once) or a text file of "STRING ID TTL [OFFSET_MS]" lines in the
// simulator's event syntax (STRING may be in double quotes; OFFSET_MS is the time
// since the first event, never less than the line before; a line without it
// follows the one before at once; blank lines and lines starting with '#' are
// skipped). A line may hold at most kMaxLineBytes (1 MiB) without its end: a
// longer one is refused with its number, without being read whole. Stateless;
// safe from any thread.
#pragma once

#include "simulator/SimEventParser.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct ReplayEvent {
    SimEvent event;
    double offsetMilliseconds = 0;  // since the first event
};

class ReplayEvents {
  public:
    // What a replay can honour: offsets up to about eleven and a half days, record
    // stamps that are whole microseconds below 2^53, and speeds (other than 0)
    // within these bounds, so that every wait fits the clock's range.
    static constexpr double kMaxOffsetMilliseconds = 1e9;
    static constexpr std::uint64_t kMaxStampMicroseconds = std::uint64_t{1} << 53;
    static constexpr double kMinSpeed = 0.001;
    static constexpr double kMaxSpeed = 1e6;
    // The longest line taken, in bytes without its end.
    static constexpr size_t kMaxLineBytes = size_t{1} << 20;

    // True for a speed a replay can keep: 0, or kMinSpeed to kMaxSpeed.
    static bool IsReplaySpeed(double speed);

    // Reads path into events. Returns 0, or -1 with error filled ("LINE: what",
    // or the reason the file could not be read).
    static int Read(const std::string& path, std::vector<ReplayEvent>& events, std::string& error);
    // The same for the file's text.
    static int Parse(const std::string& text, std::vector<ReplayEvent>& events, std::string& error);
    // The same for the text input holds, read as far as the first error.
    static int Parse(std::istream& input, std::vector<ReplayEvent>& events, std::string& error);
};
