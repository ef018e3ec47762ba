#include "wirelace/ClientConnection.h"

#include <fmt/format.h>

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
            State expected = State::Connecting;
            if (!self->state.compare_exchange_strong(expected, State::Greeting)) return;
            std::error_code ignored;
            self->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            self->doRead();
            self->doGreet();
        });
}

void ClientConnection::doGreet() {
    greetingId = nextRequestId++;
    queueWrite(FrameCodec::EncodeText(MessageType::Hello, greetingId, greeting));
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
            self->decoder.Feed(self->readBuffer.data(), size);
            Frame frame;
            for (;;) {
                auto result = self->decoder.Next(frame);
                if (result == FrameDecoder::Result::NeedMore) break;
                if (result == FrameDecoder::Result::Malformed) {
                    return self->Close(fmt::format("Malformed frame from {}: {}; connection closed",
                                                   self->peer, self->decoder.Error()),
                                       LogSeverity::Error);
                }
                if (!self->handleFrame(frame)) return;
            }
            self->doRead();
        });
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
        case MessageType::EventBatch: {
            EventBatch batch;
            std::string error;
            if (state.load() != State::Connected) {
                error = "event batch before the greeting was answered";
            } else if (FrameCodec::ParseEventBatch(frame.payload, batch.objectName,
                                                   batch.recordsOffset, batch.count, error)) {
                batch.connectionId = id;
                batch.payload = std::move(frame.payload);
                sink(std::move(batch));
                return true;
            }
            Close(fmt::format("Malformed event batch from {}: {}; connection closed", peer, error),
                  LogSeverity::Error);
            return false;
        }
        default:
            Close(fmt::format("Unexpected message type {} from {}; connection closed",
                              FrameCodec::TypeName(frame.type), peer),
                  LogSeverity::Error);
            return false;
    }
}

bool ClientConnection::handleReply(Frame& frame) {
    ReplyMessage reply;
    reply.type = frame.type;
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
    std::shared_ptr<PendingReply> pending;
    {
        std::lock_guard guard(pendingLock);
        auto found = pendingReplies.find(requestId);
        if (found != pendingReplies.end()) {
            pending = std::move(found->second);
            pendingReplies.erase(found);
        }
    }
    if (!pending) {
        log.Write(
            LogSeverity::Warning,
            fmt::format("Reply to request {} from {} arrived after its caller stopped waiting",
                        requestId, peer));
        return;
    }
    pending->set_value(std::move(reply));
}

bool ClientConnection::Request(MessageType type, const std::string& payloadText,
                               std::chrono::milliseconds timeout, ReplyMessage& reply) {
    if (!IsConnected()) return false;
    std::uint32_t requestId = nextRequestId++;
    if (requestId == 0) requestId = nextRequestId++;  // 0 marks unsolicited frames
    auto frame = FrameCodec::EncodeText(type, requestId, payloadText);
    if (frame.empty()) {
        log.Write(
            LogSeverity::Error,
            fmt::format("{} of {} bytes exceeds the frame limit of {} bytes; not sent",
                        FrameCodec::TypeName(type), payloadText.size(), FrameCodec::kMaxPayload));
        return false;
    }
    auto pending = std::make_shared<PendingReply>();
    auto answer = pending->get_future();
    {
        std::lock_guard guard(pendingLock);
        if (pendingClosed) return false;
        pendingReplies.emplace(requestId, pending);
    }
    asio::post(io, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        self->queueWrite(std::move(frame));
    });
    if (answer.wait_for(timeout) != std::future_status::ready) {
        bool stillWaiting;
        {
            std::lock_guard guard(pendingLock);
            stillWaiting = pendingReplies.erase(requestId) > 0;
        }
        if (stillWaiting) {
            log.Write(LogSeverity::Error,
                      fmt::format("No reply from {} to {} request {} within {} ms", peer,
                                  FrameCodec::TypeName(type), requestId, timeout.count()));
            return false;
        }
    }
    std::optional<ReplyMessage> result = answer.get();
    if (!result) return false;  // closed; the close wrote the reason
    reply = std::move(*result);
    return true;
}

void ClientConnection::queueWrite(std::vector<std::uint8_t> frame) {
    if (state.load() == State::Closed) return;
    writeQueue.push_back(std::move(frame));
    if (writeQueue.size() == 1) doWrite();
}

void ClientConnection::doWrite() {
    asio::async_write(socket, asio::buffer(writeQueue.front()),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                          if (error) return self->failOnError(error, "writing to");
                          self->writeQueue.pop_front();
                          if (!self->writeQueue.empty()) self->doWrite();
                      });
}

void ClientConnection::Close(const std::string& reason, LogSeverity severity) {
    State previous = state.exchange(State::Closed);
    if (previous == State::Closed || previous == State::Idle) {
        state = State::Closed;
        return;
    }
    log.Write(severity, reason);
    std::map<std::uint32_t, std::shared_ptr<PendingReply>> abandoned;
    {
        std::lock_guard guard(pendingLock);
        pendingClosed = true;
        abandoned.swap(pendingReplies);
    }
    for (auto& [requestId, pending] : abandoned) pending->set_value(std::nullopt);
    if (previous != State::Connected && outcome) outcome(false);
    if (previous == State::Connected && closedSink) closedSink(reason);
    asio::post(io, [self = shared_from_this()] { self->closeSocket(); });
}

void ClientConnection::closeSocket() {
    connectTimer.cancel();
    resolver.cancel();
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace VymWirelace
