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
// chain (PrepareChainedRequests): the I/O thread writes each one after the first the
// moment the reply to the one before it is read, before any caller is woken.
#pragma once

#include "wirelace/ClientLog.h"
#include "wirelace/FrameCodec.h"
#include "wirelace/FrameDecoder.h"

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

// A reply as the I/O thread parsed it.
struct ReplyMessage {
    MessageType type = MessageType::Reply;
    bool ok = false;
    std::string text;
    std::vector<std::string> names;  // ObjectList only
    std::vector<std::string> types;
    // When the bytes that completed its frame were read.
    std::chrono::steady_clock::time_point receivedTime;
};

// A request armed to follow another's reply (see ClientConnection::PrepareChainedRequests).
// The I/O thread decides once, under the connection's pendingLock, whether it goes
// out; `written` and `writtenAt` are set before the first request's caller is
// woken, so that caller reads them without a lock once its reply is taken.
struct ChainedRequest {
    std::vector<std::uint8_t> frame;
    std::uint32_t requestId = 0;
    std::chrono::milliseconds timeout{0};
    const std::atomic<bool>* proceed = nullptr;  // read just before the write
    bool written = false;
    std::chrono::steady_clock::time_point writtenAt;
};

// A request whose frame is written and whose reply is still to be taken.
struct PendingRequest {
    std::uint32_t requestId = 0;  // 0: nothing pending
    MessageType type = MessageType::Command;
    std::chrono::milliseconds timeout{0};
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point writtenAt;  // just before its frame went out
    std::future<std::optional<ReplyMessage>> answer;
    // A prepared request's frame until it is written; it is not pending till then.
    std::vector<std::uint8_t> unsentFrame;
    // Set for a chained request: pending only once the chain has written it.
    std::shared_ptr<ChainedRequest> chain;
};

// The records of one EventBatch frame, still in their frame's payload.
struct EventBatch {
    std::uint64_t connectionId = 0;
    std::string objectName;
    std::vector<std::uint8_t> payload;
    std::size_t recordsOffset = 0;
    int count = 0;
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

    void Start(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
               const std::string& greeting, ConnectOutcome outcome);
    // Sends a request and waits up to timeout for its reply. False when not
    // connected (at once), when the frame is too large, on timeout or close.
    bool Request(MessageType type, const std::string& payloadText,
                 std::chrono::milliseconds timeout, ReplyMessage& reply);
    // Request in two steps, for a caller that has work to do while the reply is on
    // its way. BeginRequest writes the frame; false as Request's write is, and then
    // nothing is pending. FinishRequest waits for the reply (on the I/O thread it
    // reads for itself) until the deadline counted from the write; the request is
    // no longer pending afterwards. AbandonRequest stops waiting for a reply that
    // will not be taken; a reply arriving later is logged as late.
    bool BeginRequest(MessageType type, const std::string& payloadText,
                      std::chrono::milliseconds timeout, PendingRequest& request);
    bool FinishRequest(PendingRequest& request, ReplyMessage& reply);
    void AbandonRequest(PendingRequest& request);
    // A chain of requests, in two steps. PrepareChainedRequests makes them all
    // ready and listed, writing nothing; WritePreparedRequest writes the first.
    // Each one after it is written by the I/O thread as soon as the reply to the
    // one before it is read, before that one's caller is woken, provided *proceed
    // is true at that moment (proceed must stay valid while any of them is
    // pending). All are listed before the first leaves, so no reply can overtake
    // them. A request too large for a frame ends the chain before it (those are
    // left empty). Once the request before it has been finished, ChainWritten
    // tells whether a chained request went out: then it is pending as if
    // BeginRequest had written it, its timeout counted from that write; otherwise
    // FinishRequest abandons it. Prepare is false as BeginRequest is, before any
    // write; the write is false when the connection has closed meanwhile or the
    // write failed, and nothing is pending then.
    bool PrepareChainedRequests(MessageType type, const std::vector<std::string>& payloadTexts,
                                std::chrono::milliseconds timeout, const std::atomic<bool>* proceed,
                                std::vector<PendingRequest>& requests);
    bool WritePreparedRequest(PendingRequest& request);
    // On the I/O thread inside the sink: takes what the server has sent already,
    // without waiting, so that replies to requests written meanwhile are taken and
    // their chained requests written. Batches met follow once the sink returns.
    // Elsewhere it does nothing.
    void ReadAvailable();
    // For a request of a chain whose request before it has been finished.
    bool ChainWritten(const PendingRequest& next) const {
        return next.requestId != 0 && next.unsentFrame.empty() &&
               (!next.chain || next.chain->written);
    }
    // Idempotent. Waiting requests fail at once; the socket closes on the I/O thread.
    void Close(const std::string& reason, LogSeverity severity);

    bool IsConnected() const { return state.load() == State::Connected; }
    std::uint64_t Id() const { return id; }
    const std::string& Peer() const { return peer; }

  private:
    enum class State { Idle, Connecting, Greeting, Connected, Closed };
    using PendingReply = std::promise<std::optional<ReplyMessage>>;
    struct Waiting {
        std::shared_ptr<PendingReply> reply;
        std::shared_ptr<ChainedRequest> chain;  // written when the reply is read
    };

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

    // Any thread. Writes the whole frame before the deadline or closes the
    // connection (a frame cut short would corrupt the stream); false then.
    bool writeFrame(const std::vector<std::uint8_t>& frame,
                    std::chrono::steady_clock::time_point deadline);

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

    std::mutex pendingLock;
    std::map<std::uint32_t, Waiting> pendingReplies;  // guarded by pendingLock
    bool pendingClosed = false;                       // guarded by pendingLock
};

}  // namespace VymWirelace
