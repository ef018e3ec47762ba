// FrameDecoder cuts a byte stream into frames. Bytes go in as they arrive from
// the socket, in pieces of any size; complete frames come out in order. A header
// is checked as soon as its 12 bytes are in, so an oversized length or a wrong
// magic is refused before any of its payload is buffered: the buffer never holds
// more than one frame plus the last piece fed. After a malformed header the
// decoder stays failed; the connection is to be closed.
// No I/O, one thread at a time (each connection owns one).
#pragma once

#include "wirelace/FrameCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VymWirelace {

class FrameDecoder {
  public:
    enum class Result { NeedMore, FrameReady, Malformed };

    // Call Next until it returns NeedMore (or Malformed) after each Feed.
    void Feed(const std::uint8_t* data, std::size_t size);
    // FrameReady: frame holds the next frame. Malformed: Error() says why.
    Result Next(Frame& frame);

    const std::string& Error() const { return error; }
    // Bytes received that do not yet make a whole frame.
    std::size_t PendingBytes() const { return buffer.size() - readPosition; }

  private:
    void Compact();

    std::vector<std::uint8_t> buffer;
    std::size_t readPosition = 0;
    bool failed = false;
    std::string error;
};

}  // namespace VymWirelace
