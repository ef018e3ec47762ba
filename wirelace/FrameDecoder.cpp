/*
 * Collects received bytes in one buffer and copies whole frames out of it. Next moves readPosition
 * past each frame it returns, and Compact removes the used bytes once no further whole frame is
 * there, so several frames from one Feed cost one shift of the buffer.
 */
#include "wirelace/FrameDecoder.h"

namespace VymWirelace {

void FrameDecoder::Feed(const std::uint8_t* data, std::size_t size) {
    if (failed || size == 0) return;
    buffer.insert(buffer.end(), data, data + size);
}

FrameDecoder::Result FrameDecoder::Next(Frame& frame) {
    if (failed) return Result::Malformed;
    if (PendingBytes() < FrameCodec::kHeaderSize) {
        Compact();
        return Result::NeedMore;
    }
    FrameHeader header;
    if (!FrameCodec::DecodeHeader(buffer.data() + readPosition, header, error)) {
        failed = true;
        buffer.clear();
        readPosition = 0;
        return Result::Malformed;
    }
    // The header stays in the buffer and is decoded again on the next call, so no state is kept
    // between calls for a half-received frame.
    if (PendingBytes() < FrameCodec::kHeaderSize + header.payloadLength) {
        Compact();
        return Result::NeedMore;
    }
    auto payloadBegin =
        buffer.begin() + static_cast<std::ptrdiff_t>(readPosition + FrameCodec::kHeaderSize);
    frame.type = header.type;
    frame.requestId = header.requestId;
    frame.payload.assign(payloadBegin, payloadBegin + header.payloadLength);
    readPosition += FrameCodec::kHeaderSize + header.payloadLength;
    return Result::FrameReady;
}

void FrameDecoder::Compact() {
    if (readPosition == 0) return;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(readPosition));
    readPosition = 0;
}

}  // namespace VymWirelace
