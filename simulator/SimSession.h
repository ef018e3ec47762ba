// SimSession is one client connection of the simulator. It keeps itself alive
// with shared_from_this while its read or write is pending, and ends when the
// client goes, sends a malformed frame, or the server stops. It runs on the
// server's I/O thread only; the server reaches it there through a weak pointer.
#pragma once

#include "client/EventRec.h"
#include "wirelace/FrameDecoder.h"

#include <asio.hpp>

#include <array>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

class SimServer;

class SimSession : public std::enable_shared_from_this<SimSession> {
  public:
    SimSession(asio::ip::tcp::socket socket, SimServer& server);

    void Start();
    // To every stream this client has open, one batch each.
    int SendEvent(const VymDataTypes::EventRec& record);
    void SendReply(std::uint32_t requestId, bool ok, const std::string& text);
    void Close(const std::string& reason);

  private:
    void doRead();
    void doWrite();
    bool handleFrame(VymWirelace::Frame& frame);
    void handleStream(std::uint32_t requestId, const std::string& name, bool open);
    void queueWrite(std::vector<std::uint8_t> frame);

    // A client that stops reading is dropped once this much waits to be written:
    // some 25,000 events, a few seconds of a device writing as fast as it can.
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

    asio::ip::tcp::socket socket;
    SimServer& server;
    std::string peer;
    VymWirelace::FrameDecoder decoder;
    std::array<std::uint8_t, 64 * 1024> readBuffer{};
    std::deque<std::vector<std::uint8_t>> writeQueue;  // front is in flight
    std::size_t queuedBytes = 0;
    std::set<std::string> openStreams;
    bool greeted = false;
    bool closed = false;
};
