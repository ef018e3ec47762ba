// SimSession is one client connection of the simulator. It keeps itself alive
// with shared_from_this while its read or write is pending, and ends when the
// client goes, sends a malformed frame, or the server stops. It runs on the
// server's I/O thread only; the server reaches it there through a weak pointer.
#pragma once

#include "client/EventRec.h"
#include "wirelace/FrameDecoder.h"

#include <asio.hpp>

#include <array>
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
    void queueWrite(const std::vector<std::uint8_t>& frame);
    void releaseBuffers();

    // A client that stops reading is dropped once this much waits to be written:
    // some 20,000 events, a few seconds of a device writing as fast as it can.
    // The room of the two buffers below stays within twice this much.
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
    // A write buffer that grew beyond this for a backlog is freed once written.
    static constexpr std::size_t kKeptBufferBytes = 64 * 1024;

    asio::ip::tcp::socket socket;
    SimServer& server;
    std::string peer;
    VymWirelace::FrameDecoder decoder;
    std::array<std::uint8_t, 64 * 1024> readBuffer{};
    // Frames go out in order: writing is in flight (empty when no write is),
    // waiting collects what comes meanwhile.
    std::vector<std::uint8_t> writing;
    std::vector<std::uint8_t> waiting;
    std::set<std::string> openStreams;
    bool greeted = false;
    bool closed = false;
};
