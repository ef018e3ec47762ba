// DeviceProtocol holds the rules of the bridge's line protocol with its device:
// which lines the device may write, which commands may go to it, and the reply
// texts the bridge gives the client for its own failures. Stateless; safe from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class DeviceLineKind {
    Blank,    // nothing but blanks
    Comment,  // starts with '#'
    Event,    // first word "event": STRING ID TTL follow
    Ok,       // starts with "ok": an answer, status 0
    Error,    // starts with "error": an answer, status 1
    Other,    // anything else: reported and skipped
};

class DeviceProtocol {
  public:
    static constexpr const char* kLineBreakRefused = "ERROR: command contains a line break";
    static constexpr const char* kNotAvailable = "ERROR: device not available";
    static constexpr const char* kNoAnswer = "ERROR: no answer from device";
    static constexpr const char* kOutOfStep = "ERROR: device out of step";
    static constexpr const char* kWritten = "OK";

    static DeviceLineKind Classify(std::string_view line);
    // A numbered answer "ok N TEXT" or "error N TEXT" (kind Ok or Error): sets
    // number to N and text to the answer without it ("ok TEXT"). False when no
    // whole number follows the answer's first word.
    static bool SplitNumber(std::string_view answer, DeviceLineKind kind, std::uint64_t& number,
                            std::string& text);
    // True when command holds a CR, LF or NUL: it cannot go to the device as one line.
    static bool HasLineBreak(std::string_view command);
};
