/*
 * Runs one TCP connection to a server: resolve, connect, greeting, then requests with their
 * replies and pushed event batches, until Close. The steps up to the greeting are a chain of
 * handlers on the io_context, after which a read loop feeds the decoder and passes whole frames
 * on. A caller's request is listed in the request table before its frame is sent, and the reading
 * thread answers it through a promise. Frames are written by callers and by the I/O thread, with
 * writeLock keeping them whole and in order. The atomic state decides races between these threads,
 * and Close fails what still waits.
 */
#include "wirelace/ClientConnection.h"

#include "text/PeerText.h"
#include "text/SystemError.h"

#include <fmt/format.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace VymWirelace {

// Opens nothing; Start does. The object must be owned by a shared_ptr by then, because the
// handlers keep it alive through shared_from_this.
ClientConnection::ClientConnection(asio::io_context& io, ClientLog& log, BatchSink sink,
                                   ClosedSink closedSink, std::uint64_t id)
    : io(io),
      log(log),
      sink(std::move(sink)),
      closedSink(std::move(closedSink)),
      id(id),
      resolver(io),
      socket(io),
      connectTimer(io),
      stallTimer(io) {}

// Returns at once; the result comes through connectOutcome, with true once the greeting is
// answered and false if the connection closes earlier. The members are filled before the post, so
// the handlers on the I/O thread find them set.
void ClientConnection::Start(const std::string& host, const std::string& port,
                             std::chrono::milliseconds timeout,
                             std::chrono::milliseconds frameStallTimeout,
                             const std::string& greetingText, ConnectOutcome connectOutcome) {
    peer = host + ":" + port;
    stallTimeout = frameStallTimeout;
    outcome = std::move(connectOutcome);
    connectTimeout = timeout;
    greeting = greetingText;
    // Leaving Idle is what makes a later Close report anything: a Close in Idle writes no line and
    // calls no callback.
    state = State::Connecting;
    asio::post(io, [self = shared_from_this(), host, port] {
        // A Close may have come between the post and this handler; starting the timer and the
        // resolver then would outlast it.
        if (self->state.load() == State::Closed) return;
        // One timer covers resolving, connecting and the greeting together. With a timeout of 5000
        // ms, a connect that took 3000 leaves 2000 for the server's answer.
        self->connectTimer.expires_after(self->connectTimeout);
        self->connectTimer.async_wait(
            [self](const std::error_code& error) { self->onConnectTimeout(error); });
        self->doResolve(host, port);
    });
}

void ClientConnection::doResolve(const std::string& host, const std::string& port) {
    resolver.async_resolve(
        host, port,
        [self = shared_from_this()](const std::error_code& error,
                                    asio::ip::tcp::resolver::results_type endpoints) {
            if (error) return self->failOnError(error, "resolving the server name");
            self->doConnect(endpoints);
        });
}

// async_connect tries the resolved endpoints in turn, so an error here means that none of them
// accepted.
void ClientConnection::doConnect(const asio::ip::tcp::resolver::results_type& endpoints) {
    asio::async_connect(
        socket, endpoints,
        [self = shared_from_this()](const std::error_code& error, const asio::ip::tcp::endpoint&) {
            if (error) return self->failOnError(error, "connecting");
            std::error_code ignored;
            // Sends small frames at once instead of letting the system hold them back to join them
            // with later ones.
            self->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            // sendFrameLocked calls ::send on the bare handle and relies on EAGAIN when there is
            // no room; a blocking socket would ignore its deadline.
            self->socket.non_blocking(true, ignored);
            {
                // Writers use the handle under this lock. It is set before the state becomes
                // Greeting, since from then on Close shuts the handle down.
                std::lock_guard guard(self->writeLock);
                self->socketHandle = self->socket.native_handle();
            }
            State expected = State::Connecting;
            // A plain store could bring back a connection that Close has just ended; the exchange
            // succeeds if the state is still Connecting.
            if (!self->state.compare_exchange_strong(expected, State::Greeting)) return;
            self->doGreet();
            self->doRead();
        });
}

void ClientConnection::doGreet() {
    // The greeting is not in the request table. Its id is kept here and handleReply compares it
    // with the answer's.
    greetingId = nextRequestId++;
    sendFrame(FrameCodec::EncodeText(MessageType::Hello, greetingId, greeting),
              std::chrono::steady_clock::now() + connectTimeout);
}

void ClientConnection::onConnectTimeout(const std::error_code& error) {
    if (error) return;  // cancelled: the greeting was answered or the connection closed
    // The timer may have expired just before it was cancelled, and then its handler still comes
    // without an error. The state tells whether there is anything left to time out.
    State current = state.load();
    if (current == State::Connected || current == State::Closed) return;
    Close(fmt::format("No connection to {} within {} ms ({})", peer, connectTimeout.count(),
                      current == State::Greeting
                          ? "the server accepted but did not answer the greeting"
                          : "no TCP connection"),
          LogSeverity::Error);
}

// Keeps one asynchronous read under way at a time. The next starts after the frames were handled,
// so readBuffer is free for readOnce while the sink runs.
void ClientConnection::doRead() {
    socket.async_read_some(
        asio::buffer(readBuffer),
        [self = shared_from_this()](const std::error_code& error, std::size_t size) {
            if (error) return self->failOnError(error, "reading");
            // Also the receivedTime of the replies in these bytes, so time spent on frames before
            // them does not count as the server's.
            self->lastReadTime = std::chrono::steady_clock::now();
            self->decoder.Feed(self->readBuffer.data(), size);
            // False means that the connection has closed: no further read is started, and the
            // handler's hold on the object ends.
            if (!self->handleFrames()) return;
            // The wait for the frame's next bytes starts now, not at the last read:
            // a sink that took long is this side's delay, not the server's.
            self->waitingSince = std::chrono::steady_clock::now();
            self->watchForStall();
            self->doRead();
        });
}

// Closes the connection when a frame stays incomplete for stallTimeout. The timer is not restarted
// at every read; its handler works out the deadline again. With 5000 ms, a wait from 0 and more
// bytes at 3000, it fires at 5000, finds 2000 ms of silence and goes on until 8000.
void ClientConnection::watchForStall() {
    // Silence between frames is normal and has no deadline, so without pending bytes no timer is
    // started.
    if (stallTimerArmed || decoder.PendingBytes() == 0 || state.load() == State::Closed) return;
    stallTimerArmed = true;
    stallTimer.expires_at(waitingSince + stallTimeout);
    stallTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
        self->stallTimerArmed = false;
        if (error || self->state.load() == State::Closed) return;
        const std::size_t pending = self->decoder.PendingBytes();
        if (pending == 0) return;
        // Bytes that came meanwhile, or a wait that began later, move the deadline.
        const auto since = std::max(self->waitingSince, self->lastReadTime);
        if (std::chrono::steady_clock::now() - since < self->stallTimeout) {
            // The new wait is measured from here, as the next call sets the timer to waitingSince
            // plus stallTimeout.
            self->waitingSince = since;
            return self->watchForStall();
        }
        self->Close(fmt::format("Server {} sent part of a frame and nothing more for {} ms ({} "
                                "bytes of it received); connection closed",
                                self->peer, self->stallTimeout.count(), pending),
                    LogSeverity::Error);
    });
}

// One read may bring several frames and the start of another, so this goes on until the decoder
// needs more bytes. Returns false once the connection is closed.
bool ClientConnection::handleFrames() {
    // Local to the call, because a sink that waits for a reply comes back into this loop through
    // readOnce.
    Frame frame;
    for (;;) {
        auto result = decoder.Next(frame);
        if (result == FrameDecoder::Result::NeedMore) return true;
        if (result == FrameDecoder::Result::Malformed) {
            Close(fmt::format("Malformed frame from {}: {}; connection closed", peer,
                              decoder.Error()),
                  LogSeverity::Error);
            return false;
        }
        if (!handleFrame(frame)) return false;
    }
}

namespace {

// An error's text; an operating system's error number is described without
// strerror's shared buffer, which other threads may be using.
std::string ErrorText(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return SystemErrorText(error.value());
    // Other categories, such as the resolver's, number their errors in their own way, so the
    // number would mean nothing as a system error.
    return error.message();
}

// Why the server did not take the greeting, in plain words for the refusals
// of a server that asks for a token.
std::string GreetingRefusal(const std::string& peer, const std::string& text) {
    // These two texts are known constants and are shown without their first seven characters;
    // other text is the server's own and goes through ShownPeerText.
    if (text == FrameCodec::kTokenNeeded || text == FrameCodec::kTokenRefused)
        return fmt::format("Server {} refused the greeting: {}", peer, text.substr(7));
    return fmt::format("Server {} refused the greeting ({})", peer, ShownPeerText(text));
}

}  // namespace

void ClientConnection::failOnError(const std::error_code& error, const char* step) {
    if (state.load() == State::Closed) return;  // our own close cancelled the operation
    // An orderly end of the stream is told apart by the decoder's pending bytes: none means that
    // it fell between two frames, otherwise a frame was cut off.
    if (error == asio::error::eof) {
        std::size_t pending = decoder.PendingBytes();
        Close(pending ? fmt::format("Server {} closed the connection in the middle of a frame "
                                    "({} bytes of it received)",
                                    peer, pending)
                      : fmt::format("Server {} closed the connection", peer),
              LogSeverity::Error);
        return;
    }
    Close(fmt::format("Error {} {}: {}", step, peer, ErrorText(error)), LogSeverity::Error);
}

// False when the frame closed the connection.
bool ClientConnection::handleFrame(Frame& frame) {
    // An ObjectList answers a request just as a Reply does, so both take the same way. A type
    // without a case here ends the connection.
    switch (frame.type) {
        case MessageType::Reply:
        case MessageType::ObjectList:
            return handleReply(frame);
        case MessageType::EventBatch:
            return handleEventBatch(frame);
        case MessageType::EventsSkipped:
            return handleEventsSkipped(frame);
        case MessageType::Goodbye:
            Close(
                fmt::format("Server {} closed the connection: {}", peer,
                            ShownPeerText(std::string(frame.payload.begin(), frame.payload.end()))),
                LogSeverity::Error);
            return false;
        default:
            Close(fmt::format("Unexpected message type {} from {}; connection closed",
                              FrameCodec::TypeName(frame.type), peer),
                  LogSeverity::Error);
            return false;
    }
}

// Checks the batch's number for gaps, then passes the batch to the sink. Returns false when the
// connection is closed, which ends the read loop.
bool ClientConnection::handleEventBatch(Frame& frame) {
    EventBatch batch;
    std::string error;
    if (state.load() != State::Connected) {
        error = "event batch before the greeting was answered";
    } else if (FrameCodec::ParseEventBatch(frame.payload, batch.objectName, batch.recordsOffset,
                                           batch.count, error)) {
        batch.connectionId = id;
        // The records are found by their offset in the payload, which stays right when the payload
        // is moved rather than copied.
        batch.payload = std::move(frame.payload);
        // Numbers that never came are batches lost on the way: one event each at least.
        if (frame.requestId != 0) {
            // An expectedBatch of 0 means that no numbered batch has come yet, so the first one
            // sets the start. If 5 comes first, 6 is expected; if 9 follows, the numbers 6, 7 and
            // 8 are lost.
            const std::uint32_t lost = expectedBatch == 0 ? 0
                                                          : FrameCodec::BatchNumbersBetween(
                                                                expectedBatch, frame.requestId);
            expectedBatch = FrameCodec::NextBatchNumber(frame.requestId);
            if (lost != 0) {
                log.Write(LogSeverity::Warning,
                          fmt::format("Event batches from {} never arrived: {} missing before "
                                      "batch {}",
                                      peer, lost, frame.requestId));
                // The loss goes to the sink as a batch of its own, without records, ahead of the
                // batch that revealed it, so that the sink learns of it in its place.
                EventBatch gap;
                gap.connectionId = id;
                gap.missed = lost;
                if (!deliver(std::move(gap))) return false;
            }
        }
        return deliver(std::move(batch));
    }
    Close(fmt::format("Malformed event batch from {}: {}; connection closed", peer, error),
          LogSeverity::Error);
    return false;
}

// Takes the server's word on batches it left out and moves the expected number past them, so that
// the next batch does not count them again as lost. With 10 expected, a notice of 4 batches makes
// it 14.
bool ClientConnection::handleEventsSkipped(const Frame& frame) {
    std::uint32_t batches = 0;
    std::uint64_t records = 0;
    std::string error;
    if (state.load() != State::Connected) {
        error = "skip notice before the greeting was answered";
    } else if (FrameCodec::ParseEventsSkipped(frame.payload, batches, records, error)) {
        // The numbers of the batches left out are not missing: they were told of.
        if (expectedBatch != 0)
            expectedBatch = FrameCodec::AdvanceBatchNumber(expectedBatch, batches);
        log.Write(LogSeverity::Warning,
                  fmt::format("Server {} left out {} events ({} batches): this client read too "
                              "slowly",
                              peer, records, batches));
        // Without records there is no loss to tell the sink about, and the connection goes on.
        if (records == 0) return true;
        EventBatch gap;
        gap.connectionId = id;
        gap.missed = records;
        return deliver(std::move(gap));
    }
    Close(fmt::format("Malformed skip notice from {}: {}; connection closed", peer, error),
          LogSeverity::Error);
    return false;
}

// Calls the sink, unless it is already running further up this thread's stack. That happens when
// the sink waits for a reply and reads frames itself; a batch found then is queued, which keeps
// the order and spares the sink a nested call.
bool ClientConnection::deliver(EventBatch&& batch) {
    if (inSink) {
        deferredBatches.push_back(std::move(batch));
        return true;
    }
    inSink = true;
    sink(std::move(batch));
    inSink = false;
    return deliverDeferredBatches();
}

// Hands over what arrived while the sink ran. If batches 8 and 9 came during batch 7, they follow
// it in that order. Once the connection is closed, the batches still queued are not delivered.
bool ClientConnection::deliverDeferredBatches() {
    while (!deferredBatches.empty()) {
        if (state.load() == State::Closed) return false;
        // Taken off the queue before the call, since the sink may cause more batches to be added
        // behind it.
        EventBatch batch = std::move(deferredBatches.front());
        deferredBatches.pop_front();
        inSink = true;
        sink(std::move(batch));
        inSink = false;
    }
    return state.load() != State::Closed;
}

// Serves both the answer to the greeting and the replies to requests; the state tells which one is
// due.
bool ClientConnection::handleReply(Frame& frame) {
    ReplyMessage reply;
    reply.type = frame.type;
    reply.receivedTime = lastReadTime;
    std::string error;
    bool parsed = frame.type == MessageType::Reply
                      ? FrameCodec::ParseReply(frame.payload, reply.ok, reply.text, error)
                      : FrameCodec::ParseObjectList(frame.payload, reply.names, reply.types, error);
    if (!parsed) {
        Close(fmt::format("Malformed {} from {}: {}; connection closed",
                          FrameCodec::TypeName(frame.type), peer, error),
              LogSeverity::Error);
        return false;
    }
    if (state.load() == State::Greeting) {
        // Until the greeting is accepted, nothing but a positive Reply with its id will do; any
        // other answer counts as a refusal.
        if (frame.requestId != greetingId || frame.type != MessageType::Reply || !reply.ok) {
            Close(GreetingRefusal(peer, reply.text), LogSeverity::Error);
            return false;
        }
        State expected = State::Greeting;
        // If Close came first, it has already called outcome(false), so this path must not report
        // success as well.
        if (!state.compare_exchange_strong(expected, State::Connected)) return false;
        connectTimer.cancel();
        log.Write(LogSeverity::Notice,
                  fmt::format("Connected to {} ({})", peer, ShownPeerText(reply.text)));
        // Called after the state has changed, so the callback finds the connection up and may send
        // requests.
        outcome(true);
        return true;
    }
    completeRequest(frame.requestId, std::move(reply));
    return true;
}

// Takes the entry out of the table and wakes its caller. No entry means that the caller gave up,
// by timeout or AbandonRequest, and the reply is dropped with a log line.
void ClientConnection::completeRequest(std::uint32_t requestId, ReplyMessage&& reply) {
    RequestTable::Entry entry = requests.TakeReplied(requestId);
    if (!entry.reply) {
        log.WriteRepeated(RepeatedLine::LateReply, LogSeverity::Warning, [&] {
            return fmt::format(
                "Reply to request {} from {} arrived after its caller stopped waiting", requestId,
                peer);
        });
        return;
    }
    // Before the caller is woken: its follow-on is decided by the time it looks.
    if (entry.followOn) sendFollowOn(*entry.followOn);
    entry.reply->set_value(std::move(reply));
}

void ClientConnection::sendFollowOn(FollowOnRequest& followOn) {
    // Set before Decide, because FinishRequest reads it after it has seen the outcome Sent and
    // counts the deadline from it.
    followOn.sentAt = std::chrono::steady_clock::now();
    // This thread reads for everyone and must not wait for the socket: a frame
    // that cannot go out at once is left to its caller, who sends it anew.
    const SendResult result = sendFrameWithoutWaiting(followOn.frame);
    if (result == SendResult::Sent) {
        followOn.Decide(FollowOnOutcome::Sent);
        return;
    }
    // No reply will come to this frame, so its entry leaves the table before the caller learns
    // that it must send the request anew.
    requests.Unlist(followOn.requestId);
    followOn.Decide(FollowOnOutcome::NotSent);
}

// Sends one request and blocks until its reply, the timeout or the close. It may also be called
// inside the sink, where FinishRequest does the reading itself.
bool ClientConnection::Request(MessageType type, const std::string& payloadText,
                               std::chrono::milliseconds timeout, ReplyMessage& reply) {
    PendingRequest request;
    if (!BeginRequest(type, payloadText, timeout, request)) return false;
    return FinishRequest(request, reply);
}

// Draws an id and builds the frame. An empty result means that the payload is too long, which is
// logged here; the id drawn for it is simply not used.
std::vector<std::uint8_t> ClientConnection::encodeRequest(MessageType type,
                                                          const std::string& payloadText,
                                                          std::uint32_t& requestId) {
    requestId = nextRequestId++;
    // The counter comes round to 0 in the end. Besides marking unsolicited frames, 0 in a
    // PendingRequest means that there is nothing to wait for.
    if (requestId == 0) requestId = nextRequestId++;  // 0 marks unsolicited frames
    auto frame = FrameCodec::EncodeText(type, requestId, payloadText);
    if (frame.empty()) {
        log.Write(
            LogSeverity::Error,
            fmt::format("{} of {} bytes exceeds the frame limit of {} bytes; not sent",
                        FrameCodec::TypeName(type), payloadText.size(), FrameCodec::kMaxPayload));
    }
    return frame;
}

namespace {

void resetRequests(std::vector<PendingRequest>& requests, std::size_t count) {
    requests.clear();
    requests.resize(count);
}

}  // namespace

// The common case, kept free of the chain's bookkeeping: it is the road of an
// event's first command.
bool ClientConnection::BeginRequest(MessageType type, const std::string& payloadText,
                                    std::chrono::milliseconds timeout, PendingRequest& request,
                                    WriteWait wait) {
    // Cleared first, so that an early return leaves nothing of an earlier request behind.
    request = PendingRequest();
    if (!IsConnected()) return false;
    std::uint32_t requestId = 0;
    request.unsentFrame = encodeRequest(type, payloadText, requestId);
    if (request.unsentFrame.empty()) return false;
    auto reply = std::make_shared<RequestTable::ReplyPromise>();
    // The future has to be taken now, as the promise moves into the table on the next line.
    request.answer = reply->get_future();
    // The id is filled in after List has accepted the request, so a refused one has no entry to
    // take back.
    if (!requests.List({requestId, std::move(reply), nullptr})) return false;
    request.requestId = requestId;
    request.type = type;
    request.timeout = timeout;
    // Sent after listing: a quick reply could otherwise arrive before its entry and be dropped as
    // late.
    return SendPreparedRequest(request, wait);
}

// Prepares a chain of requests in which the I/O thread sends the next as the reply to the one
// before arrives. The caller sends prepared[0] and then finishes them in order. The vector has one
// place per payload even when the chain is shorter: of four payloads whose third is too long, the
// first two are listed and the others stay blank.
bool ClientConnection::PrepareRequests(MessageType type,
                                       const std::vector<std::string>& payloadTexts,
                                       std::chrono::milliseconds timeout,
                                       const std::shared_ptr<const std::atomic<bool>>& proceed,
                                       std::vector<PendingRequest>& prepared) {
    resetRequests(prepared, payloadTexts.size());
    if (payloadTexts.empty() || !IsConnected()) return false;
    std::uint32_t requestId = 0;
    std::vector<std::uint8_t> frame = encodeRequest(type, payloadTexts[0], requestId);
    if (frame.empty()) return false;
    // The follow-on ones, up to the first that does not fit a frame.
    std::vector<std::shared_ptr<FollowOnRequest>> followOns;
    // Without a proceed flag there are no follow-ons, and the first request alone is prepared.
    for (std::size_t i = 1; proceed && i < payloadTexts.size(); ++i) {
        auto followOn = std::make_shared<FollowOnRequest>();
        followOn->frame = encodeRequest(type, payloadTexts[i], followOn->requestId);
        if (followOn->frame.empty()) break;
        followOn->timeout = timeout;
        followOn->proceed = proceed;
        followOns.push_back(std::move(followOn));
    }
    std::vector<RequestTable::Entry> entries(followOns.size() + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].reply = std::make_shared<RequestTable::ReplyPromise>();
        entries[i].requestId = i == 0 ? requestId : followOns[i - 1]->requestId;
        // The table entry points to the request after it, which completeRequest has to send, while
        // prepared[i] points to its own. For three payloads, entries[0] and prepared[1] share the
        // second request's object.
        if (i < followOns.size()) entries[i].followOn = followOns[i];
        prepared[i].answer = entries[i].reply->get_future();
        prepared[i].type = type;
        prepared[i].timeout = timeout;
        prepared[i].requestId = entries[i].requestId;
        if (i > 0) prepared[i].followOn = followOns[i - 1];
    }
    // Listed before the first is sent, so that every reply finds its request.
    if (!requests.List(entries)) {
        // The ids were already filled in above; blanking them keeps the caller from finishing
        // requests that are not in the table.
        resetRequests(prepared, payloadTexts.size());
        return false;
    }
    // The first alone keeps its frame here. FinishRequest takes a frame still present as a sign
    // that the request was never sent.
    prepared[0].unsentFrame = std::move(frame);
    return true;
}

// Sends the frame of a request that is already listed. The frame is taken out on the way, so a
// second call returns false.
bool ClientConnection::SendPreparedRequest(PendingRequest& request, WriteWait wait) {
    if (request.requestId == 0 || request.unsentFrame.empty()) return false;
    const std::vector<std::uint8_t> frame = std::move(request.unsentFrame);
    // A moved-from vector need not be empty, and FinishRequest goes by its emptiness.
    request.unsentFrame.clear();
    // The timeout runs from the sending, not from the time the request was prepared.
    request.sentAt = std::chrono::steady_clock::now();
    request.deadline = request.sentAt + request.timeout;
    const bool sent = wait == WriteWait::Never ? sendFrameWithoutWaiting(frame) == SendResult::Sent
                                               : sendFrame(frame, request.deadline);
    if (sent) return true;
    AbandonRequest(request);  // a close failed it already; follow-ons are never sent
    return false;
}

// Waits for the reply; on false, reply is left untouched. The requests of a chain have to be
// finished in order, since a follow-on's outcome is settled when the reply before it arrives.
bool ClientConnection::FinishRequest(PendingRequest& request, ReplyMessage& reply) {
    if (request.requestId == 0) return false;
    if (!request.unsentFrame.empty()) {  // prepared, never sent
        AbandonRequest(request);
        return false;
    }
    if (request.followOn) {
        // The request before it has been finished, so its outcome is decided.
        if (request.followOn->Outcome() != FollowOnOutcome::Sent) {
            AbandonRequest(request);
            return false;
        }
        // The I/O thread sent this one, perhaps well before this call, so the deadline counts from
        // its time of sending.
        request.sentAt = request.followOn->sentAt;
        request.deadline = request.sentAt + request.timeout;
        request.followOn.reset();
    }
    // A frame the I/O thread could send only in part goes out before the reply
    // to it can come.
    if (restWaiting.load(std::memory_order_acquire)) flushUnsentRest(request.deadline);
    // Clearing the id first makes a repeated call return false instead of waiting on a used
    // future.
    const std::uint32_t requestId = std::exchange(request.requestId, 0);
    // Inside the sink nobody else reads the socket: this thread reads for itself.
    const bool ready =
        io.get_executor().running_in_this_thread()
            ? readUntilReady(request.answer, request.deadline)
            : request.answer.wait_until(request.deadline) == std::future_status::ready;
    // At the deadline the reply may just be arriving. If Unlist finds no entry, another thread has
    // taken it to answer it, and the get below waits for that result rather than reporting a
    // timeout.
    if (!ready && requests.Unlist(requestId)) {
        log.Write(LogSeverity::Error, fmt::format("No reply from {} to {} request {} within {} ms",
                                                  peer, FrameCodec::TypeName(request.type),
                                                  requestId, request.timeout.count()));
        return false;
    }
    std::optional<ReplyMessage> result = request.answer.get();
    if (!result) return false;  // closed; the close wrote the reason
    reply = std::move(*result);
    return true;
}

// Gives a request up; a reply that still comes is logged as late. The id becomes 0, so a second
// call does nothing.
void ClientConnection::AbandonRequest(PendingRequest& request) {
    if (request.requestId == 0) return;
    requests.Unlist(std::exchange(request.requestId, 0));
}

// One read without waiting, for use inside the sink, where the usual read loop is held up. True
// means that bytes came and the connection is still open. Event batches among the frames are
// queued by deliver, and replies wake their callers.
bool ClientConnection::readOnce(bool reportEnd) {
    const ssize_t size = ::recv(socketHandle, readBuffer.data(), readBuffer.size(), MSG_DONTWAIT);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (size <= 0) {
        // With reportEnd false the end of the stream is left unreported here, and the usual read
        // meets it later.
        if (reportEnd)
            failOnError(
                size == 0 ? asio::error::eof : std::error_code(errno, std::generic_category()),
                "reading");
        return false;
    }
    lastReadTime = std::chrono::steady_clock::now();
    decoder.Feed(readBuffer.data(), static_cast<std::size_t>(size));
    return handleFrames();
}

// Lets a long-running sink take in what has already arrived. It does nothing on another thread or
// outside the sink, where the read loop does this work.
void ClientConnection::ReadAvailable() {
    if (!io.get_executor().running_in_this_thread() || !inSink) return;
    // The end of the stream or a failure is left to the usual read, outside the sink.
    while (state.load() == State::Connected && readOnce(false)) {
    }
}

// Stands in for the read loop while the sink waits: polls the socket and handles frames until the
// answer is there. False means that the deadline passed.
bool ClientConnection::readUntilReady(std::future<std::optional<ReplyMessage>>& answer,
                                      std::chrono::steady_clock::time_point deadline) {
    const int handle = socketHandle;  // the I/O thread itself closes the socket
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (state.load() == State::Closed) return true;  // the close answered the request
        // Rounded up, so that 0.4 ms left becomes a poll of 1 ms rather than 0, which would give
        // up too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{handle, POLLIN, 0};
        const int polled = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) {
            // This closes the connection, which answers the listed requests, so the loop ends at
            // its next test.
            failOnError(std::error_code(errno, std::generic_category()), "reading");
            continue;
        }
        if (polled > 0) readOnce(true);
    }
    return true;
}

// Waits for the lock and for room in the socket. The close on a failure comes after the lock is
// released, because Close runs callbacks that may want to send.
bool ClientConnection::sendFrame(const std::vector<std::uint8_t>& frame,
                                 std::chrono::steady_clock::time_point deadline) {
    std::string failure;
    SendResult result;
    {
        std::lock_guard guard(writeLock);
        result = sendFrameLocked(frame, deadline, true, failure);
    }
    if (!failure.empty()) Close(failure + "; connection closed", LogSeverity::Error);
    return result == SendResult::Sent;
}

// For the I/O thread and for callers that must not wait. NotSent means that not a byte went out,
// so the same frame can be sent again later.
ClientConnection::SendResult ClientConnection::sendFrameWithoutWaiting(
    const std::vector<std::uint8_t>& frame) {
    std::string failure;
    SendResult result;
    {
        // Another writer may hold the lock for as long as its deadline allows, so this does not
        // queue behind it. The rest of a cut frame also has to go first, and that is left to a
        // writer that may wait.
        std::unique_lock guard(writeLock, std::try_to_lock);
        if (!guard.owns_lock() || !unsentRest.empty()) return SendResult::NotSent;
        result = sendFrameLocked(frame, {}, false, failure);
    }
    if (!failure.empty()) Close(failure + "; connection closed", LogSeverity::Error);
    return result;
}

bool ClientConnection::flushUnsentRest(std::chrono::steady_clock::time_point deadline) {
    // The empty frame adds nothing of its own: sendFrameLocked sends the waiting rest first and
    // then finds no bytes left to send.
    return sendFrame({}, deadline);
}

// With writeLock held. Without mayWait, one attempt at the frame; with it, the
// rest of a cut frame first, then the frame, waiting for room up to deadline.
ClientConnection::SendResult ClientConnection::sendFrameLocked(
    const std::vector<std::uint8_t>& frame, std::chrono::steady_clock::time_point deadline,
    bool mayWait, std::string& failure) {
    // Checked under the lock that closeSocket also takes, so no write reaches a handle that has
    // been closed. The failure text stays empty, as there is nothing left to close.
    if (state.load() == State::Closed) return SendResult::Failed;
    // Sends bytes from done onwards and counts done up. False with an empty failure means that the
    // socket had no room and waiting was not allowed.
    const auto sendAll = [&](const std::vector<std::uint8_t>& bytes, std::size_t& done) {
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a broken connection into an error instead of a
            // SIGPIPE, which would end the process by default.
            const ssize_t sent =
                ::send(socketHandle, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                failure = fmt::format("Error writing to {}: {}", peer, SystemErrorText(errno));
                return false;
            }
            if (!mayWait) return false;
            // The server is not reading: wait for room, up to the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd writable{socketHandle, POLLOUT, 0};
            if (left.count() <= 0 || ::poll(&writable, 1, static_cast<int>(left.count())) == 0) {
                failure =
                    fmt::format("Writing to {} stalled: the server took no data in time", peer);
                return false;
            }
        }
        return true;
    };
    if (!unsentRest.empty()) {
        std::size_t done = 0;
        if (!sendAll(unsentRest, done)) {
            if (!failure.empty()) return SendResult::Failed;
            // Not even a cut frame's rest went out: nothing more may follow it.
            unsentRest.erase(unsentRest.begin(),
                             unsentRest.begin() + static_cast<std::ptrdiff_t>(done));
            return SendResult::NotSent;
        }
        unsentRest.clear();
        // Pairs with the acquire load in FinishRequest, which tests this flag to avoid taking the
        // lock when no rest is waiting.
        restWaiting.store(false, std::memory_order_release);
    }
    std::size_t done = 0;
    if (sendAll(frame, done)) return SendResult::Sent;
    if (!failure.empty()) return SendResult::Failed;
    // The stream is still at a frame boundary, so the caller is free to try again or to give up.
    if (done == 0) return SendResult::NotSent;
    // Only part of the frame went out: the rest must follow before anything else.
    unsentRest.assign(frame.begin() + static_cast<std::ptrdiff_t>(done), frame.end());
    // Counts as Sent although some of it waits: of 100 bytes with 60 gone, the last 40 are kept,
    // and the next waiting send or FinishRequest puts them out.
    restWaiting.store(true, std::memory_order_release);
    return SendResult::Sent;
}

// Ends the connection from whichever thread calls it. The exchange lets one call through to do the
// work; a later one finds Closed and returns.
void ClientConnection::Close(const std::string& reason, LogSeverity severity) {
    State previous = state.exchange(State::Closed);
    if (previous == State::Closed || previous == State::Idle) {
        state = State::Closed;
        return;
    }
    log.Write(severity, reason);
    log.FlushLeftOut();
    // Comes after the reason is logged, so a caller woken without a reply finds the explanation
    // already written.
    requests.CloseAndFailAll();
    // Wakes writers waiting for room and a reader inside the sink; the socket
    // itself is closed on the I/O thread.
    if (previous == State::Greeting || previous == State::Connected)
        ::shutdown(socketHandle, SHUT_RDWR);
    // A connection that never reached Connected reports through outcome, an established one
    // through closedSink, so a single close does not call both.
    if (previous != State::Connected && outcome) outcome(false);
    if (previous == State::Connected && closedSink) closedSink(reason);
    // The asio objects are used on the I/O thread, so they are closed there; the captured pointer
    // keeps this object alive until then.
    asio::post(io, [self = shared_from_this()] { self->closeSocket(); });
}

// Cancelling makes the pending handlers run and let go of the object; they find the state Closed
// and stop.
void ClientConnection::closeSocket() {
    connectTimer.cancel();
    stallTimer.cancel();
    resolver.cancel();
    // A writer may still be inside ::send or poll with this handle. Its number must not be freed,
    // and perhaps given to another file, before that writer has left.
    std::lock_guard guard(writeLock);
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace VymWirelace
