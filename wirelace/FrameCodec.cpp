/*
 * Builds and parses the bytes of protocol messages, with integers low byte first. On the way out,
 * a payload builder makes the body and Encode puts the header before it; on the way in,
 * DecodeHeader checks the header and a Parse function reads the body through PayloadReader.
 * Parsers report bad input by returning false with a text in error, and builders that can refuse
 * return false or an empty frame. Event records are the exception to field-by-field coding: they
 * are copied as raw memory.
 */
#include "wirelace/FrameCodec.h"

#include <bit>
#include <cstring>

namespace VymWirelace {

static_assert(std::endian::native == std::endian::little,
              "event records travel in their in-memory layout, which is little-endian");

namespace {

// The casts keep the low 8 bits, so 0x0102 goes out as 02 01.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Each byte is widened to 32 bits before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t GetU32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Reads fields front to back; every read checks the bytes left first.
class PayloadReader {
  public:
    // Holds a view and not a copy, so the payload must outlive the reader.
    explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes(bytes) {}

    // On false, neither value nor the position has changed.
    bool U16(std::uint16_t& value) {
        if (Left() < 2) return false;
        value = static_cast<std::uint16_t>(bytes[position] | bytes[position + 1] << 8);
        position += 2;
        return true;
    }
    bool U32(std::uint32_t& value) {
        if (Left() < 4) return false;
        value = GetU32(bytes.data() + position);
        position += 4;
        return true;
    }
    // The low half comes first. With 4 to 7 bytes left the low half is consumed before the high
    // half fails, so a reader is not to be used further after false; value is still untouched.
    bool U64(std::uint64_t& value) {
        std::uint32_t low = 0, high = 0;
        if (!U32(low) || !U32(high)) return false;
        value = std::uint64_t(high) << 32 | low;
        return true;
    }
    bool Text(std::size_t length, std::string& text) {
        // Comparing with the bytes left, rather than adding length to position, cannot overflow
        // whatever length the peer sent.
        if (Left() < length) return false;
        text.assign(reinterpret_cast<const char*>(bytes.data() + position), length);
        position += length;
        return true;
    }
    bool ShortText(std::string& text) {
        std::uint16_t length = 0;
        // The left side of && runs first, so length is filled before Text uses it. A length of 0
        // is valid and gives an empty text.
        return U16(length) && Text(length, text);
    }
    // Reads advance only after their check, so position never passes the size and this subtraction
    // cannot wrap below zero.
    std::size_t Left() const { return bytes.size() - position; }
    std::size_t Position() const { return position; }

  private:
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

}  // namespace

bool FrameCodec::IsKnownType(std::uint8_t type) {
    // These two ranges mirror the values of MessageType: a type added to the enum is refused by
    // DecodeHeader until it is covered here too.
    return (type >= 0x01 && type <= 0x06) || (type >= 0x81 && type <= 0x85);
}

const char* FrameCodec::TypeName(MessageType type) {
    switch (type) {
        case MessageType::Hello:
            return "Hello";
        case MessageType::SetApplicationName:
            return "SetApplicationName";
        case MessageType::ListObjects:
            return "ListObjects";
        case MessageType::OpenStream:
            return "OpenStream";
        case MessageType::CloseStream:
            return "CloseStream";
        case MessageType::Command:
            return "Command";
        case MessageType::Reply:
            return "Reply";
        case MessageType::ObjectList:
            return "ObjectList";
        case MessageType::EventBatch:
            return "EventBatch";
        case MessageType::EventsSkipped:
            return "EventsSkipped";
        case MessageType::Goodbye:
            return "Goodbye";
    }
    return "unknown";
}

std::vector<std::uint8_t> FrameCodec::Encode(MessageType type, std::uint32_t requestId,
                                             std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    // Checked before the size is narrowed to 32 bits for the header. The empty result is
    // unambiguous, because even a frame without payload has 12 bytes.
    if (payload.size() > kMaxPayload) return frame;
    frame.reserve(kHeaderSize + payload.size());
    frame.push_back(kMagic0);
    frame.push_back(kMagic1);
    frame.push_back(kVersion);
    frame.push_back(static_cast<std::uint8_t>(type));
    PutU32(frame, requestId);
    PutU32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<std::uint8_t> FrameCodec::EncodeText(MessageType type, std::uint32_t requestId,
                                                 std::string_view text) {
    return Encode(type, requestId,
                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Layout: bytes 0 and 1 magic, 2 version, 3 type, 4 to 7 request id, 8 to 11 payload length. The
// caller must supply all 12, as no size is passed in. The header argument is written only once
// every check has passed.
bool FrameCodec::DecodeHeader(const std::uint8_t* bytes, FrameHeader& header, std::string& error) {
    if (bytes[0] != kMagic0 || bytes[1] != kMagic1) {
        error = "bad frame magic (not a protocol peer, or the stream lost its place)";
        return false;
    }
    if (bytes[2] != kVersion) {
        error = "unsupported protocol version " + std::to_string(bytes[2]);
        return false;
    }
    if (!IsKnownType(bytes[3])) {
        error = "unknown message type " + std::to_string(bytes[3]);
        return false;
    }
    std::uint32_t length = GetU32(bytes + 8);
    if (length > kMaxPayload) {
        error = "oversized frame: payload length " + std::to_string(length) + " exceeds " +
                std::to_string(kMaxPayload);
        return false;
    }
    header.type = static_cast<MessageType>(bytes[3]);
    header.requestId = GetU32(bytes + 4);
    header.payloadLength = length;
    return true;
}

// Description "viewer" with token "abc" gives "viewer", NUL, "sequence=1", NUL, "token=abc". The
// NUL is appended as a char, since appending the literal "\0" would add nothing. A description
// that itself contains a NUL would shift where the fields begin.
std::string FrameCodec::HelloPayload(std::string_view description, std::string_view token) {
    std::string payload(description);
    payload += '\0';
    payload += kSequenceField;
    if (!token.empty()) {
        payload += '\0';
        payload += "token=";
        payload += token;
    }
    return payload;
}

std::vector<std::uint8_t> FrameCodec::ReplyPayload(bool ok, std::string_view text) {
    std::vector<std::uint8_t> payload;
    payload.reserve(1 + text.size());
    // Status 0 means success and 1 failure, the reverse of the bool; ParseReply turns it back.
    payload.push_back(ok ? 0 : 1);
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

bool FrameCodec::ParseReply(std::span<const std::uint8_t> payload, bool& ok, std::string& text,
                            std::string& error) {
    // The emptiness test must come first, as payload[0] may not be read on an empty span. A lone
    // status byte is a valid reply with empty text.
    if (payload.empty() || payload[0] > 1) {
        error = payload.empty() ? "reply without status" : "reply with unknown status";
        return false;
    }
    ok = payload[0] == 0;
    text.assign(reinterpret_cast<const char*>(payload.data() + 1), payload.size() - 1);
    return true;
}

// Writes a u32 count, then for each object its name and type, each behind a u16 length. Name "ab"
// with type "c" takes 4 + 2 + 2 + 2 + 1 = 11 bytes. On false, payload may hold a partial list and
// is not to be sent.
bool FrameCodec::ObjectListPayload(const std::vector<std::string>& names,
                                   const std::vector<std::string>& types,
                                   std::vector<std::uint8_t>& payload) {
    payload.clear();
    if (names.size() != types.size() || names.size() > kMaxObjects) return false;
    PutU32(payload, static_cast<std::uint32_t>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const std::string* text : {&names[i], &types[i]}) {
            if (text->size() > kMaxText) return false;
            PutU16(payload, static_cast<std::uint16_t>(text->size()));
            payload.insert(payload.end(), text->begin(), text->end());
        }
    }
    // The limits on count and text length do not bound the total: nine objects with names and
    // types of 65535 bytes already exceed 1 MiB.
    return payload.size() <= kMaxPayload;
}

bool FrameCodec::ParseObjectList(std::span<const std::uint8_t> payload,
                                 std::vector<std::string>& names, std::vector<std::string>& types,
                                 std::string& error) {
    names.clear();
    types.clear();
    PayloadReader reader(payload);
    std::uint32_t count = 0;
    // Bounding the count first keeps a peer's number from driving the loop beyond kMaxObjects
    // entries.
    if (!reader.U32(count) || count > kMaxObjects) {
        error = "object list without a valid count";
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name, type;
        if (!reader.ShortText(name) || !reader.ShortText(type)) {
            // Entries read so far are dropped, so a failed parse leaves both vectors empty and
            // never of different lengths.
            error = "object list truncated at entry " + std::to_string(i);
            names.clear();
            types.clear();
            return false;
        }
        names.push_back(std::move(name));
        types.push_back(std::move(type));
    }
    if (reader.Left() != 0) {
        error = "object list with trailing bytes";
        names.clear();
        types.clear();
        return false;
    }
    return true;
}

bool FrameCodec::EventBatchPayload(std::string_view objectName,
                                   std::span<const VymDataTypes::EventRec> records,
                                   std::vector<std::uint8_t>& payload) {
    payload.clear();
    if (records.empty() || objectName.size() > kMaxText) return false;
    // Name length, name, record count, records: a name of 3 bytes puts the first record at offset
    // 2 + 3 + 4 = 9.
    std::size_t size = 2 + objectName.size() + 4 + records.size() * kRecordSize;
    if (size > kMaxPayload) return false;
    payload.reserve(size);
    PutU16(payload, static_cast<std::uint16_t>(objectName.size()));
    payload.insert(payload.end(), objectName.begin(), objectName.end());
    PutU32(payload, static_cast<std::uint32_t>(records.size()));
    // The memory layout of EventRec is thus part of the protocol: changing its fields, their order
    // or padding changes what peers read.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(records.data());
    payload.insert(payload.end(), bytes, bytes + records.size() * kRecordSize);
    return true;
}

std::vector<std::uint8_t> FrameCodec::EventsSkippedPayload(std::uint32_t batches,
                                                           std::uint64_t records) {
    std::vector<std::uint8_t> payload;
    payload.reserve(12);
    PutU32(payload, batches);
    PutU32(payload, static_cast<std::uint32_t>(records));
    // The low half of records went out first, matching the order in which U64 reads it.
    PutU32(payload, static_cast<std::uint32_t>(records >> 32));
    return payload;
}

bool FrameCodec::ParseEventsSkipped(std::span<const std::uint8_t> payload, std::uint32_t& batches,
                                    std::uint64_t& records, std::string& error) {
    PayloadReader reader(payload);
    // The check on Left refuses a longer payload, so just 12 bytes pass. On false, batches may
    // already have been overwritten.
    if (!reader.U32(batches) || !reader.U64(records) || reader.Left() != 0) {
        error = "skip notice of " + std::to_string(payload.size()) + " bytes, not 12";
        return false;
    }
    return true;
}

bool FrameCodec::ParseEventBatch(std::span<const std::uint8_t> payload, std::string& objectName,
                                 std::size_t& recordsOffset, int& count, std::string& error) {
    PayloadReader reader(payload);
    std::uint32_t records = 0;
    if (!reader.ShortText(objectName) || !reader.U32(records)) {
        error = "event batch truncated before its records";
        return false;
    }
    // Dividing the bytes left avoids multiplying a count chosen by the peer, which could overflow.
    // The remainder catches partial records: 2 announced and 2 carried plus one stray byte passes
    // the division but leaves remainder 1. An empty batch is refused here as in EventBatchPayload.
    if (records == 0 || reader.Left() / kRecordSize != records ||
        reader.Left() % kRecordSize != 0) {
        error = "event batch announces " + std::to_string(records) + " records but carries " +
                std::to_string(reader.Left()) + " bytes";
        return false;
    }
    // Only the offset is returned and the records stay in payload, so the caller must keep it
    // alive while reading them.
    recordsOffset = reader.Position();
    count = static_cast<int>(records);
    return true;
}

}  // namespace VymWirelace
