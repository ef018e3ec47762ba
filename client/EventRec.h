// The event record as the acquisition client library lays it out: packed,
// little-endian, 184 bytes; the records of one delivery lie back to back.
// Plain data; the receiver reads it only during the delivery call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VymDataTypes {

#pragma pack(push, 1)
struct EventRec {
    std::uint8_t header[6];  // library fields not read by the program
    std::uint64_t timeStamp;
    std::uint16_t eventID;
    std::uint16_t ttlValue;
    std::uint8_t reserved[38];  // library fields not read by the program
    char eventString[128];      // 8-bit text, NUL-terminated within the field
};
#pragma pack(pop)

static_assert(sizeof(EventRec) == 184);
static_assert(offsetof(EventRec, timeStamp) == 6);
static_assert(offsetof(EventRec, eventID) == 14);
static_assert(offsetof(EventRec, ttlValue) == 16);
static_assert(offsetof(EventRec, eventString) == 56);

}  // namespace VymDataTypes
