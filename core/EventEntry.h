// One configured event of the event table: the three values an event record is
// matched against, each of which may be *any*, and the event's response list.
// Held by value in EventProcessor's table, which owns it; see EventProcessor.h
// for which threads may touch it.
#pragma once

#include "core/ResponseContainer.h"

#include <cstdint>
#include <memory>

struct EventEntry {
    static constexpr int kMaxEventStringLength = 127;

    std::uint8_t matchAnyString = 1;
    char eventString[kMaxEventStringLength + 1] = {};  // 8-bit text, NUL-terminated
    std::uint8_t matchAnyID = 1;
    std::uint16_t eventID = 0;
    std::uint8_t matchAnyTTL = 1;
    std::uint16_t ttlValue = 0;
    std::unique_ptr<ResponseContainer> responseContainer;
};
