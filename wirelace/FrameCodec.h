// FrameCodec turns protocol messages into frames and frames back into messages:
// the 12-byte frame header and the payload of every message type, as
// docs/protocol.md lays them out. Pure functions over bytes, no I/O and no state,
// so the fuzz target and the tests drive exactly the code the network uses.
// Safe from any thread.
#pragma once

#include "client/EventRec.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace VymWirelace {

enum class MessageType : std::uint8_t {
    // Client to server; each carries a request id and gets exactly one answer.
    Hello = 0x01,               // client description text
    SetApplicationName = 0x02,  // application name text
    ListObjects = 0x03,         // empty
    OpenStream = 0x04,          // object name text
    CloseStream = 0x05,         // object name text
    Command = 0x06,             // command text
    // Server to client.
    Reply = 0x81,          // status byte, then text
    ObjectList = 0x82,     // the objects with their types
    EventBatch = 0x83,     // records of one open stream; request id: 0, or the batch's number
    EventsSkipped = 0x84,  // request id 0: batches and records a server left out for this client
    Goodbye = 0x85,        // request id 0: why the server is closing the connection, text
};

struct FrameHeader {
    MessageType type = MessageType::Reply;
    std::uint32_t requestId = 0;
    std::uint32_t payloadLength = 0;
};

struct Frame {
    MessageType type = MessageType::Reply;
    std::uint32_t requestId = 0;
    std::vector<std::uint8_t> payload;
};

class FrameCodec {
  public:
    static constexpr std::uint8_t kMagic0 = 'W';
    static constexpr std::uint8_t kMagic1 = 'L';
    static constexpr std::uint8_t kVersion = 1;
    static constexpr std::size_t kHeaderSize = 12;
    static constexpr std::size_t kMaxPayload = 1024 * 1024;
    static constexpr std::size_t kMaxText = 65535;  // object names, types
    static constexpr std::size_t kMaxObjects = 4096;
    static constexpr std::size_t kRecordSize = sizeof(VymDataTypes::EventRec);

    static bool IsKnownType(std::uint8_t type);
    static const char* TypeName(MessageType type);

    // The whole frame; empty when the payload exceeds kMaxPayload.
    static std::vector<std::uint8_t> Encode(MessageType type, std::uint32_t requestId,
                                            std::span<const std::uint8_t> payload);
    static std::vector<std::uint8_t> EncodeText(MessageType type, std::uint32_t requestId,
                                                std::string_view text);
    // bytes: kHeaderSize bytes. False (error filled) for a wrong magic or version,
    // an unknown type or a payload length above kMaxPayload.
    static bool DecodeHeader(const std::uint8_t* bytes, FrameHeader& header, std::string& error);

    // The Hello: the client's description, then, when there is a token, a NUL
    // and the field "token=" with it. A server without a token ignores what
    // follows the NUL; one with a token refuses a greeting without it, or with
    // another, with one of these replies (status 1) and closes.
    // Every Hello also carries the field "sequence=1": the client takes numbered
    // batches, EventsSkipped and Goodbye, which a server sends only to clients that
    // say so (older clients close on a type they do not know).
    static std::string HelloPayload(std::string_view description, std::string_view token);
    static constexpr std::string_view kSequenceField = "sequence=1";
    static constexpr const char* kTokenNeeded = "ERROR: the server needs a token";
    static constexpr const char* kTokenRefused = "ERROR: the server refused the token";

    static std::vector<std::uint8_t> ReplyPayload(bool ok, std::string_view text);
    static bool ParseReply(std::span<const std::uint8_t> payload, bool& ok, std::string& text,
                           std::string& error);

    // Names and types parallel by index; false when they differ in number, a text
    // is longer than kMaxText or there are more than kMaxObjects.
    static bool ObjectListPayload(const std::vector<std::string>& names,
                                  const std::vector<std::string>& types,
                                  std::vector<std::uint8_t>& payload);
    static bool ParseObjectList(std::span<const std::uint8_t> payload,
                                std::vector<std::string>& names, std::vector<std::string>& types,
                                std::string& error);

    // At least one record; false when the batch would not fit a frame.
    static bool EventBatchPayload(std::string_view objectName,
                                  std::span<const VymDataTypes::EventRec> records,
                                  std::vector<std::uint8_t>& payload);
    // On true the records are count * kRecordSize bytes from payload[recordsOffset].
    // The batches a server numbered for this client and never sent, with the
    // records they held: u32 batches, then u64 records, nothing after.
    static std::vector<std::uint8_t> EventsSkippedPayload(std::uint32_t batches,
                                                          std::uint64_t records);
    static bool ParseEventsSkipped(std::span<const std::uint8_t> payload, std::uint32_t& batches,
                                   std::uint64_t& records, std::string& error);
    // The number after sequence in the numbering of batches: 1 to 2^32-1, then 1.
    static std::uint32_t NextBatchNumber(std::uint32_t sequence) {
        return sequence == 0xFFFFFFFFu ? 1 : sequence + 1;
    }
    // The number count places after sequence.
    static std::uint32_t AdvanceBatchNumber(std::uint32_t sequence, std::uint32_t count) {
        constexpr std::uint64_t kNumbers = 0xFFFFFFFFu;  // 1 to 2^32-1
        return static_cast<std::uint32_t>((sequence - 1 + std::uint64_t(count)) % kNumbers + 1);
    }
    // How many numbers lie from expected up to (not including) received, in that
    // numbering; 0 when they are equal.
    static std::uint32_t BatchNumbersBetween(std::uint32_t expected, std::uint32_t received) {
        return received >= expected ? received - expected : 0xFFFFFFFFu - expected + received;
    }

    static bool ParseEventBatch(std::span<const std::uint8_t> payload, std::string& objectName,
                                std::size_t& recordsOffset, int& count, std::string& error);
};

}  // namespace VymWirelace
