// SimEventParser reads the simulator's event requests, "STRING ID TTL" after the
// word "event" on standard input or after the command "-SimulateEvent", and
// builds the event record that goes out. Words are split at blanks; a word in
// double quotes may hold blanks. Stateless; safe from any thread.
#pragma once

#include "client/EventRec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SimEvent {
    std::string text;  // UTF-8 as received
    std::uint16_t id = 0;
    std::uint16_t ttl = 0;
};

class SimEventParser {
  public:
    static std::vector<std::string> SplitWords(std::string_view line);
    // words[first], words[first + 1], words[first + 2] are STRING, ID and TTL, and
    // nothing follows; ID and TTL are decimal 0..65535.
    static bool ParseEvent(const std::vector<std::string>& words, std::size_t first,
                           SimEvent& event, std::string& error);
    // The record for event: its text as 8-bit (ISO 8859-1; other characters become
    // '?') cut to 127 bytes and NUL-terminated, timeStamp in microseconds since
    // the epoch, every other byte zero.
    static VymDataTypes::EventRec MakeRecord(const SimEvent& event, std::uint64_t timeStamp);
    // Microseconds since the epoch, now.
    static std::uint64_t Now();
};
