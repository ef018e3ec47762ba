// ClientConnection is one TCP connection of the client to a server, from the
// first resolve to the close. Resolving, connecting and reading run on the
// library's I/O thread, whose handlers keep the object alive with
// shared_from_this. Request and Close may be called from any thread. A request's
// caller writes its own frame (one writer at a time, under writeLock) and waits
// until the reply, the timeout or the close, whichever comes first. Event batches
// go to the sink on the I/O thread as they are read, in arrival order; a request
// made from inside the sink reads the socket itself until its reply is in, and
// the batches it meets meanwhile follow once the sink has returned. Once closed
// it stays closed; a new connection is a new object. Requests may be made as a
// chain (PrepareRequests): the I/O thread sends each one after the first the
// moment the reply to the one before it is read, before any caller is woken. The
// I/O thread never waits for a write: what it cannot send at once is left to the
// caller (see WriteWait). Batches a server numbers are checked in order: what a
// server says it left out (EventsSkipped) and numbers that never came go to the
// sink as a gap, in their place among the batches. A frame that starts and then
// makes no progress for the stall timeout closes the connection.
#pragma once

#include "wirelace/ClientLog.h"
#include "wirelace/FrameCodec.h"
#include "wirelace/FrameDecoder.h"
#include "wirelace/PendingRequest.h"
#include "wirelace/RequestTable.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace VymWirelace {

// The records of one EventBatch frame, still in their frame's payload; or, with
// count 0, a gap: missed events the server did not deliver.
struct EventBatch {
    std::uint64_t connectionId = 0;
    std::string objectName;
    std::vector<std::uint8_t> payload;
    std::size_t recordsOffset = 0;
    int count = 0;
    std::uint64_t missed = 0;
};

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
  public:
    using BatchSink = std::function<void(EventBatch&&)>;
    // Called once, when a connection that was established closes; reason as logged.
    using ClosedSink = std::function<void(const std::string& reason)>;
    // Called once: true when the greeting was answered, false when the attempt
    // failed or timed out (the reason is in the log).
    using ConnectOutcome = std::function<void(bool)>;

    ClientConnection(asio::io_context& io, ClientLog& log, BatchSink sink, ClosedSink closedSink,
                     std::uint64_t id);

    // stallTimeout: how long a frame that has begun may wait for its next bytes.
    void Start(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
               std::chrono::milliseconds stallTimeout, const std::string& greeting,
               ConnectOutcome outcome);
    // Sends a request and waits up to timeout for its reply. False when not
    // connected (at once), when the frame is too large, on timeout or close.
    bool Request(MessageType type, const std::string& payloadText,
                 std::chrono::milliseconds timeout, ReplyMessage& reply);
    // Request in two steps, for a caller that has work to do while the reply is on
    // its way. BeginRequest sends the frame; false as Request's write is, and then
    // nothing is pending. FinishRequest waits for the reply (on the I/O thread it
    // reads for itself) until the deadline counted from the send; the request is
    // no longer pending afterwards. AbandonRequest stops waiting for a reply that
    // will not be taken; a reply arriving later is logged as late.
    bool BeginRequest(MessageType type, const std::string& payloadText,
                      std::chrono::milliseconds timeout, PendingRequest& request,
                      WriteWait wait = WriteWait::UpToTimeout);
    bool FinishRequest(PendingRequest& request, ReplyMessage& reply);
    void AbandonRequest(PendingRequest& request);
    // A chain of requests, in two steps. PrepareRequests makes them all ready and
    // listed, sending nothing; SendPreparedRequest sends the first. Each one after
    // it is a follow-on: the I/O thread sends it as soon as the reply to the one
    // before it is read, before that one's caller is woken, provided *proceed is
    // true at that moment and the socket takes it at once. All are listed before
    // the first leaves, so no reply can overtake them. A request too large for a
    // frame ends the chain before it (those are left empty). Once the request
    // before it has been finished, FollowOnSent tells whether a follow-on went
    // out: then it is pending as if BeginRequest had sent it, its timeout counted
    // from that send; otherwise FinishRequest abandons it, and its caller may send
    // it anew. Prepare is false as BeginRequest is, before any send; the send is
    // false when the connection has closed meanwhile, the send failed, or (with
    // WriteWait::Never) it could not go out at once; nothing is pending then.
    bool PrepareRequests(MessageType type, const std::vector<std::string>& payloadTexts,
                         std::chrono::milliseconds timeout,
                         const std::shared_ptr<const std::atomic<bool>>& proceed,
                         std::vector<PendingRequest>& requests);
    bool SendPreparedRequest(PendingRequest& request, WriteWait wait = WriteWait::UpToTimeout);
    // On the I/O thread inside the sink: takes what the server has sent already,
    // without waiting, so that replies to requests sent meanwhile are taken and
    // their follow-on requests sent. Batches met follow once the sink returns.
    // Elsewhere it does nothing.
    void ReadAvailable();
    // For a follow-on request whose request before it has been finished.
    static bool FollowOnSent(const PendingRequest& next) {
        return next.requestId != 0 && next.unsentFrame.empty() &&
               (!next.followOn || next.followOn->Outcome() == FollowOnOutcome::Sent);
    }
    // Idempotent. Waiting requests fail at once; the socket closes on the I/O thread.
    void Close(const std::string& reason, LogSeverity severity);

    bool IsConnected() const { return state.load() == State::Connected; }
    std::uint64_t Id() const { return id; }
    const std::string& Peer() const { return peer; }

  private:
    enum class State { Idle, Connecting, Greeting, Connected, Closed };
    enum class SendResult { Sent, NotSent, Failed };

    // Protocol steps, each on the I/O thread.
    void doResolve(const std::string& host, const std::string& port);
    void doConnect(const asio::ip::tcp::resolver::results_type& endpoints);
    void doGreet();
    void doRead();
    void onConnectTimeout(const std::error_code& error);
    // Takes every whole frame out of the decoder; false when one closed the connection.
    bool handleFrames();
    bool handleFrame(Frame& frame);
    bool handleEventBatch(Frame& frame);
    bool handleEventsSkipped(const Frame& frame);
    // Hands a batch or a gap to the sink, or defers it while the sink runs.
    bool deliver(EventBatch&& batch);
    // A read left part of a frame: the stall timer watches it.
    void watchForStall();
    bool handleReply(Frame& frame);
    void completeRequest(std::uint32_t requestId, ReplyMessage&& reply);
    // Encodes a request frame with a new id; empty (and logged) when too large.
    std::vector<std::uint8_t> encodeRequest(MessageType type, const std::string& payloadText,
                                            std::uint32_t& requestId);
    // Batches a request from inside the sink met while it read for its reply.
    bool deliverDeferredBatches();
    // Inside the sink: one non-blocking read of the socket into the decoder and its
    // frames handled; false when nothing was there or the connection closed. The
    // end of the stream or a failed read closes the connection when reportEnd.
    bool readOnce(bool reportEnd);
    // Inside the sink: reads the socket until answer is ready, the deadline passes
    // or the connection closes. False unless the answer is ready.
    bool readUntilReady(std::future<std::optional<ReplyMessage>>& answer,
                        std::chrono::steady_clock::time_point deadline);
    void closeSocket();
    void failOnError(const std::error_code& error, const char* step);

    // Any thread. Sends what is left of a frame cut short, then the whole frame,
    // before the deadline, or closes the connection (a frame cut short would
    // corrupt the stream); false then.
    bool sendFrame(const std::vector<std::uint8_t>& frame,
                   std::chrono::steady_clock::time_point deadline);
    // Never waits: NotSent when another thread is writing, a cut frame's rest is
    // still to go, or the socket has no room; Failed when the send failed (the
    // connection is closed then). When the socket took only part of the frame,
    // the rest is kept for the next send or FlushUnsentRest and the frame counts
    // as sent.
    SendResult sendFrameWithoutWaiting(const std::vector<std::uint8_t>& frame);
    // With writeLock held; failure is set when the connection must be closed
    // (after the lock is released).
    SendResult sendFrameLocked(const std::vector<std::uint8_t>& frame,
                               std::chrono::steady_clock::time_point deadline, bool mayWait,
                               std::string& failure);
    // Sends the rest of a frame cut short, if any, before the deadline.
    bool flushUnsentRest(std::chrono::steady_clock::time_point deadline);
    void sendFollowOn(FollowOnRequest& followOn);

    asio::io_context& io;
    ClientLog& log;
    BatchSink sink;
    ClosedSink closedSink;
    const std::uint64_t id;
    std::string peer;  // "host:port", set before Start posts anything

    std::atomic<State> state{State::Idle};
    ConnectOutcome outcome;  // called once, by whoever moves the state on from Greeting
    std::atomic<std::uint32_t> nextRequestId{1};
    std::uint32_t greetingId = 0;
    std::chrono::milliseconds connectTimeout{0};
    std::string greeting;

    // I/O thread only.
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    asio::steady_timer connectTimer;
    asio::steady_timer stallTimer;
    bool stallTimerArmed = false;
    std::chrono::milliseconds stallTimeout{5000};
    // When the reading thread last began to wait for bytes, a frame being begun.
    std::chrono::steady_clock::time_point waitingSince;
    std::uint32_t expectedBatch = 0;  // the number the next batch should carry; 0: none yet
    FrameDecoder decoder;
    std::array<std::uint8_t, 64 * 1024> readBuffer{};
    std::chrono::steady_clock::time_point lastReadTime;  // of the bytes in readBuffer
    std::deque<EventBatch> deferredBatches;
    bool inSink = false;

    // The connected socket's descriptor for the writers, set before the state
    // leaves Connecting. The I/O thread closes the socket only under writeLock,
    // and writers look at the state under it first, so no write reaches a
    // descriptor that was closed (and perhaps reused).
    std::mutex writeLock;
    int socketHandle = -1;
    // The rest of a frame the socket took only in part from a send that could not
    // wait; it goes out before any other frame.
    std::vector<std::uint8_t> unsentRest;  // guarded by writeLock
    std::atomic<bool> restWaiting{false};

    RequestTable requests;
};

}  // namespace VymWirelace
