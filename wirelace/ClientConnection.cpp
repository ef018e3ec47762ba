#include "wirelace/ClientConnection.h"

#include <fmt/format.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace VymWirelace {

ClientConnection::ClientConnection(asio::io_context& io, ClientLog& log, BatchSink sink,
                                   ClosedSink closedSink, std::uint64_t id)
    : io(io),
      log(log),
      sink(std::move(sink)),
      closedSink(std::move(closedSink)),
      id(id),
      resolver(io),
      socket(io),
      connectTimer(io) {}

void ClientConnection::Start(const std::string& host, const std::string& port,
                             std::chrono::milliseconds timeout, const std::string& greetingText,
                             ConnectOutcome connectOutcome) {
    peer = host + ":" + port;
    outcome = std::move(connectOutcome);
    connectTimeout = timeout;
    greeting = greetingText;
    state = State::Connecting;
    asio::post(io, [self = shared_from_this(), host, port] {
        if (self->state.load() == State::Closed) return;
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

void ClientConnection::doConnect(const asio::ip::tcp::resolver::results_type& endpoints) {
    asio::async_connect(
        socket, endpoints,
        [self = shared_from_this()](const std::error_code& error, const asio::ip::tcp::endpoint&) {
            if (error) return self->failOnError(error, "connecting");
            std::error_code ignored;
            self->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            self->socket.non_blocking(true, ignored);
            {
                std::lock_guard guard(self->writeLock);
                self->socketHandle = self->socket.native_handle();
            }
            State expected = State::Connecting;
            if (!self->state.compare_exchange_strong(expected, State::Greeting)) return;
            self->doGreet();
            self->doRead();
        });
}

void ClientConnection::doGreet() {
    greetingId = nextRequestId++;
    writeFrame(FrameCodec::EncodeText(MessageType::Hello, greetingId, greeting),
               std::chrono::steady_clock::now() + connectTimeout);
}

void ClientConnection::onConnectTimeout(const std::error_code& error) {
    if (error) return;  // cancelled: the greeting was answered or the connection closed
    State current = state.load();
    if (current == State::Connected || current == State::Closed) return;
    Close(fmt::format("No connection to {} within {} ms ({})", peer, connectTimeout.count(),
                      current == State::Greeting
                          ? "the server accepted but did not answer the greeting"
                          : "no TCP connection"),
          LogSeverity::Error);
}

void ClientConnection::doRead() {
    socket.async_read_some(
        asio::buffer(readBuffer),
        [self = shared_from_this()](const std::error_code& error, std::size_t size) {
            if (error) return self->failOnError(error, "reading");
            self->lastReadTime = std::chrono::steady_clock::now();
            self->decoder.Feed(self->readBuffer.data(), size);
            if (self->handleFrames()) self->doRead();
        });
}

bool ClientConnection::handleFrames() {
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

void ClientConnection::failOnError(const std::error_code& error, const char* step) {
    if (state.load() == State::Closed) return;  // our own close cancelled the operation
    if (error == asio::error::eof) {
        std::size_t pending = decoder.PendingBytes();
        Close(pending ? fmt::format("Server {} closed the connection in the middle of a frame "
                                    "({} bytes of it received)",
                                    peer, pending)
                      : fmt::format("Server {} closed the connection", peer),
              LogSeverity::Error);
        return;
    }
    Close(fmt::format("Error {} {}: {}", step, peer, error.message()), LogSeverity::Error);
}

// False when the frame closed the connection.
bool ClientConnection::handleFrame(Frame& frame) {
    switch (frame.type) {
        case MessageType::Reply:
        case MessageType::ObjectList:
            return handleReply(frame);
        case MessageType::EventBatch:
            return handleEventBatch(frame);
        default:
            Close(fmt::format("Unexpected message type {} from {}; connection closed",
                              FrameCodec::TypeName(frame.type), peer),
                  LogSeverity::Error);
            return false;
    }
}

bool ClientConnection::handleEventBatch(Frame& frame) {
    EventBatch batch;
    std::string error;
    if (state.load() != State::Connected) {
        error = "event batch before the greeting was answered";
    } else if (FrameCodec::ParseEventBatch(frame.payload, batch.objectName, batch.recordsOffset,
                                           batch.count, error)) {
        batch.connectionId = id;
        batch.payload = std::move(frame.payload);
        if (inSink) {
            deferredBatches.push_back(std::move(batch));
            return true;
        }
        inSink = true;
        sink(std::move(batch));
        inSink = false;
        return deliverDeferredBatches();
    }
    Close(fmt::format("Malformed event batch from {}: {}; connection closed", peer, error),
          LogSeverity::Error);
    return false;
}

bool ClientConnection::deliverDeferredBatches() {
    while (!deferredBatches.empty()) {
        if (state.load() == State::Closed) return false;
        EventBatch batch = std::move(deferredBatches.front());
        deferredBatches.pop_front();
        inSink = true;
        sink(std::move(batch));
        inSink = false;
    }
    return state.load() != State::Closed;
}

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
        if (frame.requestId != greetingId || frame.type != MessageType::Reply || !reply.ok) {
            Close(fmt::format("Server {} refused the greeting ({})", peer, reply.text),
                  LogSeverity::Error);
            return false;
        }
        State expected = State::Greeting;
        if (!state.compare_exchange_strong(expected, State::Connected)) return false;
        connectTimer.cancel();
        log.Write(LogSeverity::Notice, fmt::format("Connected to {} ({})", peer, reply.text));
        outcome(true);
        return true;
    }
    completeRequest(frame.requestId, std::move(reply));
    return true;
}

void ClientConnection::completeRequest(std::uint32_t requestId, ReplyMessage&& reply) {
    Waiting waiting;
    bool writeChain = false;
    {
        std::lock_guard guard(pendingLock);
        auto found = pendingReplies.find(requestId);
        if (found != pendingReplies.end()) {
            waiting = std::move(found->second);
            pendingReplies.erase(found);
        }
        // Decided while the request is still listed, so its caller is still
        // waiting for it and keeps proceed alive.
        if (waiting.chain) {
            writeChain = waiting.chain->proceed->load();
            if (!writeChain) pendingReplies.erase(waiting.chain->requestId);
        }
    }
    if (!waiting.reply) {
        log.WriteRepeated(RepeatedLine::LateReply, LogSeverity::Warning, [&] {
            return fmt::format(
                "Reply to request {} from {} arrived after its caller stopped waiting", requestId,
                peer);
        });
        return;
    }
    if (writeChain) {
        ChainedRequest& chain = *waiting.chain;
        chain.writtenAt = std::chrono::steady_clock::now();
        chain.written = true;
        // A failed write closes the connection, which fails the chained request.
        writeFrame(chain.frame, chain.writtenAt + chain.timeout);
    }
    waiting.reply->set_value(std::move(reply));
}

bool ClientConnection::Request(MessageType type, const std::string& payloadText,
                               std::chrono::milliseconds timeout, ReplyMessage& reply) {
    PendingRequest request;
    if (!BeginRequest(type, payloadText, timeout, request)) return false;
    return FinishRequest(request, reply);
}

std::vector<std::uint8_t> ClientConnection::encodeRequest(MessageType type,
                                                          const std::string& payloadText,
                                                          std::uint32_t& requestId) {
    requestId = nextRequestId++;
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
                                    std::chrono::milliseconds timeout, PendingRequest& request) {
    request = PendingRequest();
    if (!IsConnected()) return false;
    std::uint32_t requestId = 0;
    auto frame = encodeRequest(type, payloadText, requestId);
    if (frame.empty()) return false;
    auto pending = std::make_shared<PendingReply>();
    auto answer = pending->get_future();
    {
        std::lock_guard guard(pendingLock);
        if (pendingClosed) return false;
        pendingReplies.emplace(requestId, Waiting{std::move(pending), nullptr});
    }
    const auto writtenAt = std::chrono::steady_clock::now();
    if (!writeFrame(frame, writtenAt + timeout)) return false;  // the close failed the request
    request.requestId = requestId;
    request.type = type;
    request.timeout = timeout;
    request.writtenAt = writtenAt;
    request.deadline = writtenAt + timeout;
    request.answer = std::move(answer);
    return true;
}

bool ClientConnection::PrepareChainedRequests(MessageType type,
                                              const std::vector<std::string>& payloadTexts,
                                              std::chrono::milliseconds timeout,
                                              const std::atomic<bool>* proceed,
                                              std::vector<PendingRequest>& requests) {
    resetRequests(requests, payloadTexts.size());
    if (payloadTexts.empty() || !IsConnected()) return false;
    std::vector<std::uint8_t> frame;
    std::uint32_t requestId = 0;
    frame = encodeRequest(type, payloadTexts[0], requestId);
    if (frame.empty()) return false;
    // The chained ones, up to the first that does not fit a frame.
    std::vector<std::shared_ptr<ChainedRequest>> chains;
    for (std::size_t i = 1; proceed && i < payloadTexts.size(); ++i) {
        auto chain = std::make_shared<ChainedRequest>();
        chain->frame = encodeRequest(type, payloadTexts[i], chain->requestId);
        if (chain->frame.empty()) break;
        chain->timeout = timeout;
        chain->proceed = proceed;
        chains.push_back(std::move(chain));
    }
    std::vector<std::shared_ptr<PendingReply>> replies(chains.size() + 1);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        replies[i] = std::make_shared<PendingReply>();
        requests[i].answer = replies[i]->get_future();
        requests[i].type = type;
        requests[i].timeout = timeout;
        requests[i].requestId = i == 0 ? requestId : chains[i - 1]->requestId;
        if (i > 0) requests[i].chain = chains[i - 1];
    }
    {
        std::lock_guard guard(pendingLock);
        if (pendingClosed) {
            resetRequests(requests, payloadTexts.size());
            return false;
        }
        // Listed before the first is written, so that every reply finds its request.
        for (std::size_t i = 0; i < replies.size(); ++i) {
            pendingReplies.emplace(requests[i].requestId,
                                   Waiting{replies[i], i < chains.size() ? chains[i] : nullptr});
        }
    }
    requests[0].unsentFrame = std::move(frame);
    return true;
}

bool ClientConnection::WritePreparedRequest(PendingRequest& request) {
    if (request.requestId == 0 || request.unsentFrame.empty()) return false;
    const std::vector<std::uint8_t> frame = std::move(request.unsentFrame);
    request.unsentFrame.clear();
    request.writtenAt = std::chrono::steady_clock::now();
    request.deadline = request.writtenAt + request.timeout;
    if (writeFrame(frame, request.deadline)) return true;
    AbandonRequest(request);  // the close failed it, and those chained after it
    return false;
}

bool ClientConnection::FinishRequest(PendingRequest& request, ReplyMessage& reply) {
    if (request.requestId == 0) return false;
    if (!request.unsentFrame.empty()) {  // prepared, never written
        AbandonRequest(request);
        return false;
    }
    if (request.chain) {
        // Its first request has been finished, so the chain has made up its mind.
        if (!request.chain->written) {
            AbandonRequest(request);
            return false;
        }
        request.writtenAt = request.chain->writtenAt;
        request.deadline = request.writtenAt + request.timeout;
        request.chain.reset();
    }
    const std::uint32_t requestId = std::exchange(request.requestId, 0);
    // Inside the sink nobody else reads the socket: this thread reads for itself.
    const bool ready =
        io.get_executor().running_in_this_thread()
            ? readUntilReady(request.answer, request.deadline)
            : request.answer.wait_until(request.deadline) == std::future_status::ready;
    if (!ready) {
        bool stillWaiting;
        {
            std::lock_guard guard(pendingLock);
            stillWaiting = pendingReplies.erase(requestId) > 0;
        }
        if (stillWaiting) {
            log.Write(LogSeverity::Error,
                      fmt::format("No reply from {} to {} request {} within {} ms", peer,
                                  FrameCodec::TypeName(request.type), requestId,
                                  request.timeout.count()));
            return false;
        }
    }
    std::optional<ReplyMessage> result = request.answer.get();
    if (!result) return false;  // closed; the close wrote the reason
    reply = std::move(*result);
    return true;
}

void ClientConnection::AbandonRequest(PendingRequest& request) {
    if (request.requestId == 0) return;
    std::lock_guard guard(pendingLock);
    pendingReplies.erase(std::exchange(request.requestId, 0));
}

bool ClientConnection::readOnce(bool reportEnd) {
    const ssize_t size = ::recv(socketHandle, readBuffer.data(), readBuffer.size(), MSG_DONTWAIT);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (size <= 0) {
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

void ClientConnection::ReadAvailable() {
    if (!io.get_executor().running_in_this_thread() || !inSink) return;
    // The end of the stream or a failure is left to the usual read, outside the sink.
    while (state.load() == State::Connected && readOnce(false)) {
    }
}

bool ClientConnection::readUntilReady(std::future<std::optional<ReplyMessage>>& answer,
                                      std::chrono::steady_clock::time_point deadline) {
    const int handle = socketHandle;  // the I/O thread itself closes the socket
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (state.load() == State::Closed) return true;  // the close answered the request
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{handle, POLLIN, 0};
        const int polled = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) {
            failOnError(std::error_code(errno, std::generic_category()), "reading");
            continue;
        }
        if (polled > 0) readOnce(true);
    }
    return true;
}

bool ClientConnection::writeFrame(const std::vector<std::uint8_t>& frame,
                                  std::chrono::steady_clock::time_point deadline) {
    std::string failure;
    {
        std::lock_guard guard(writeLock);
        if (state.load() == State::Closed) return false;
        std::size_t written = 0;
        while (written < frame.size()) {
            const ssize_t sent =
                ::send(socketHandle, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
            if (sent > 0) {
                written += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                failure = fmt::format("Error writing to {}: {}", peer, std::strerror(errno));
                break;
            }
            // The server is not reading: wait for room, up to the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd writable{socketHandle, POLLOUT, 0};
            if (left.count() <= 0 || ::poll(&writable, 1, static_cast<int>(left.count())) == 0) {
                failure =
                    fmt::format("Writing to {} stalled: the server took no data in time", peer);
                break;
            }
        }
        if (failure.empty()) return true;
    }
    Close(failure + "; connection closed", LogSeverity::Error);
    return false;
}

void ClientConnection::Close(const std::string& reason, LogSeverity severity) {
    State previous = state.exchange(State::Closed);
    if (previous == State::Closed || previous == State::Idle) {
        state = State::Closed;
        return;
    }
    log.Write(severity, reason);
    log.FlushLeftOut();
    std::map<std::uint32_t, Waiting> abandoned;
    {
        std::lock_guard guard(pendingLock);
        pendingClosed = true;
        abandoned.swap(pendingReplies);
    }
    for (auto& [requestId, waiting] : abandoned) waiting.reply->set_value(std::nullopt);
    // Wakes writers waiting for room and a reader inside the sink; the socket
    // itself is closed on the I/O thread.
    if (previous == State::Greeting || previous == State::Connected)
        ::shutdown(socketHandle, SHUT_RDWR);
    if (previous != State::Connected && outcome) outcome(false);
    if (previous == State::Connected && closedSink) closedSink(reason);
    asio::post(io, [self = shared_from_this()] { self->closeSocket(); });
}

void ClientConnection::closeSocket() {
    connectTimer.cancel();
    resolver.cancel();
    std::lock_guard guard(writeLock);
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace VymWirelace
