// SimSession is one client connection of the simulator. It keeps itself alive
// with shared_from_this while its read, write or greeting timer is pending, and
// ends when the client goes, sends a malformed frame, does not greet in time, is
// refused at its greeting, or the server stops. Until its Hello is accepted it
// answers nothing else. What the peer sent is shown escaped (ShownPeerText) in
// every line it writes. It runs on the server's I/O thread only; the server
// reaches it there through a weak pointer.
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
    // id names the session to the server's list of connections still to greet.
    SimSession(asio::ip::tcp::socket socket, SimServer& server, std::uint64_t id);

    // Starts reading and the greeting's timer.
    void Start();
    std::uint64_t Id() const { return id; }
    // To every stream this client has open, one batch each.
    int SendEvent(const VymDataTypes::EventRec& record);
    void SendReply(std::uint32_t requestId, bool ok, const std::string& text);
    // Closes the connection with a note saying why: a line for a client, a
    // bounded note (SimServer::NoteKind::ClosedBeforeGreeting) before its greeting.
    void Close(const std::string& reason);

  private:
    bool handleHello(const VymWirelace::Frame& frame);
    // Sends a refusal of the greeting, then closes once it is written.
    void refuseGreeting(std::uint32_t requestId, const char* text);
    void closeQuietly();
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
    const std::uint64_t id;
    asio::steady_timer greetingTimer;
    std::string peer;  // "ADDR:PORT"
    std::string host;  // "ADDR"
    VymWirelace::FrameDecoder decoder;
    std::array<std::uint8_t, 64 * 1024> readBuffer{};
    // Frames go out in order: writing is in flight (empty when no write is),
    // waiting collects what comes meanwhile.
    std::vector<std::uint8_t> writing;
    std::vector<std::uint8_t> waiting;
    std::set<std::string> openStreams;
    bool greeted = false;
    bool closed = false;
    bool closeWhenWritten = false;  // a refused greeting: close once its reply is out
};
