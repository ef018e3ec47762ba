// SimSession is one client connection of the simulator. It keeps itself alive
// with shared_from_this while its read, write or a timer is pending, and ends
// when the client goes, sends a malformed frame, does not greet in time, is
// refused at its greeting, takes nothing written to it for the stall timeout, or
// the server stops. A client that greeted with "sequence=1" gets numbered batches;
// when it falls behind, its batches are left out (and numbered) until the backlog
// has halved, and then it is told how many were (EventsSkipped). An older client
// that falls behind is closed. Until its Hello is accepted it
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
    // False when the frame could not be queued and the session closed.
    bool queueWrite(const std::vector<std::uint8_t>& frame);
    std::size_t unwrittenBytes() const { return writing.size() - written + waiting.size(); }
    // Sends the skip notice once the backlog has halved.
    void resumeIfCaughtUp();
    void armStallTimer();
    void closeStalled();
    // True when written ends a frame of writing: another frame may follow.
    bool atFrameBoundary() const;
    void releaseBuffers();

    // Batches beyond this much waiting to be written are left out for a client
    // that takes skip notices (and close an older client): some 20,000 events, a
    // few seconds of a device writing as fast as it can.
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
    // Replies may go beyond it by this much, so that a client behind on events
    // still gets its answers; a client beyond it too is closed. The room of the
    // two buffers below stays within twice the sum.
    static constexpr std::size_t kReplyRoom = 2 * 1024 * 1024 + 64;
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
    std::size_t written = 0;  // of writing
    std::vector<std::uint8_t> waiting;
    asio::steady_timer stallTimer;
    bool stallTimerArmed = false;
    std::chrono::steady_clock::time_point lastProgress;  // of the write in flight
    // The batches' numbering, and what was left out since the last notice.
    bool sequenced = false;
    bool behind = false;
    std::uint32_t nextBatchNumber = 1;
    std::uint32_t skippedBatches = 0;
    std::uint64_t skippedRecords = 0;
    std::set<std::string> openStreams;
    bool greeted = false;
    bool closed = false;
    bool closeWhenWritten = false;  // a refused greeting: close once its reply is out
};
