// Fuzzes the frame decoder and the payload parsers with the bytes a server might
// send. The first input byte picks the size of the pieces the stream is fed in,
// as reads from a socket would split it. Every frame that comes out is parsed as
// its type says; every parsed payload is encoded again and must decode to the
// same values. The decoder's buffer must stay within one frame.
#include "wirelace/FrameCodec.h"
#include "wirelace/FrameDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace VymWirelace;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void ParseAndReencode(const Frame& frame) {
    std::string error;
    switch (frame.type) {
        case MessageType::Reply: {
            bool ok = false;
            std::string text;
            if (!FrameCodec::ParseReply(frame.payload, ok, text, error)) return;
            Check(FrameCodec::ReplyPayload(ok, text) == frame.payload);
            return;
        }
        case MessageType::ObjectList: {
            std::vector<std::string> names, types;
            if (!FrameCodec::ParseObjectList(frame.payload, names, types, error)) return;
            std::vector<std::uint8_t> again;
            Check(FrameCodec::ObjectListPayload(names, types, again));
            Check(again == frame.payload);
            return;
        }
        case MessageType::EventBatch: {
            std::string name;
            std::size_t offset = 0;
            int count = 0;
            if (!FrameCodec::ParseEventBatch(frame.payload, name, offset, count, error)) return;
            Check(count > 0 &&
                  offset + std::size_t(count) * FrameCodec::kRecordSize == frame.payload.size());
            std::vector<VymDataTypes::EventRec> records(static_cast<std::size_t>(count));
            std::memcpy(records.data(), frame.payload.data() + offset,
                        records.size() * FrameCodec::kRecordSize);
            std::vector<std::uint8_t> again;
            Check(FrameCodec::EventBatchPayload(name, records, again));
            Check(again == frame.payload);
            return;
        }
        default:
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    FrameDecoder decoder;
    Frame frame;
    for (std::size_t at = 0; at < size; at += piece) {
        decoder.Feed(data + at, std::min(piece, size - at));
        for (;;) {
            auto result = decoder.Next(frame);
            if (result == FrameDecoder::Result::Malformed) {
                Check(!decoder.Error().empty());
                return 0;
            }
            if (result == FrameDecoder::Result::NeedMore) break;
            Check(frame.payload.size() <= FrameCodec::kMaxPayload);
            Check(FrameCodec::Encode(frame.type, frame.requestId, frame.payload).size() ==
                  FrameCodec::kHeaderSize + frame.payload.size());
            ParseAndReencode(frame);
        }
        Check(decoder.PendingBytes() < FrameCodec::kHeaderSize + FrameCodec::kMaxPayload + piece);
    }
    return 0;
}
