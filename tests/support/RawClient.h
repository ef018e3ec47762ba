// RawClient speaks the protocol by hand over one loopback connection, to see a
// reply's status, to send what the client library cannot (a NUL inside a
// command) and to stop reading on purpose. Every wait is bounded. POSIX only.
// One thread at a time; the socket closes when the object goes.
#pragma once

#include "wirelace/FrameCodec.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class RawClient {
  public:
    struct Answer {
        bool received = false;
        std::uint32_t id = 0;
        bool ok = false;
        std::string text;
    };

    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects and greets with greeting (an older client's by default: no
    // fields); true when the greeting was answered with success.
    bool Connect(int port, const std::string& greeting = "raw test client");
    void Send(VymWirelace::MessageType type, std::uint32_t id, const std::string& text);
    // The next frame, read as a reply; received is false for anything else.
    Answer Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
    Answer Command(const std::string& text);
    // Opens the stream of object name; true when the server agreed.
    bool OpenStream(const std::string& name);
    // True when the server has closed the connection (reads what waits until then).
    bool WaitForClose(std::chrono::milliseconds limit);

  private:
    bool readExactly(std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit);

    int fd = -1;
    std::uint32_t lastId = 1;
};
