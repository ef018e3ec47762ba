/*
 * Carries one peer's framed conversation as a chain of asynchronous steps. doRead feeds received
 * bytes to the decoder and handleFrame acts on each whole frame. Answers and events go through
 * queueWrite into waiting, which doWrite swaps into writing and sends piece by piece. Ending the
 * session goes through closeQuietly, which sets closed, and the completion handlers test that flag
 * because they can still run afterwards. Start must come after a shared_ptr owns the session,
 * since the handlers hold it through shared_from_this.
 */
#include "simulator/SimSession.h"

#include "simulator/AllowList.h"
#include "simulator/HelloPayload.h"
#include "simulator/SimServer.h"
#include "text/PeerText.h"

#include <algorithm>

#include <sys/socket.h>

using VymWirelace::Frame;
using VymWirelace::FrameCodec;
using VymWirelace::FrameDecoder;
using VymWirelace::MessageType;

// Nothing asynchronous begins here, because shared_from_this does not work until a shared_ptr owns
// the object; Start does that part.
SimSession::SimSession(asio::ip::tcp::socket socket, SimServer& server, std::uint64_t id)
    : socket(std::move(socket)),
      server(server),
      id(id),
      greetingTimer(server.Context()),
      stallTimer(server.Context()) {
    std::error_code error;
    auto endpoint = this->socket.remote_endpoint(error);
    // A peer that has already gone has no remote endpoint. host and peer then both read "unknown
    // peer", so later log lines still have something to name.
    host = error ? "unknown peer" : AllowList::Unmapped(endpoint.address()).to_string();
    peer = error ? host : host + ":" + std::to_string(endpoint.port());
}

void SimSession::Start() {
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    greetingTimer.expires_after(server.GreetingTimeout());
    // Cancelling a timer does not recall a handler that is already queued with success, so greeted
    // and closed are tested as well as the error.
    greetingTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (error || self->closed || self->greeted) return;
        self->Close("no greeting within " + std::to_string(self->server.GreetingTimeout().count()) +
                    " ms");
    });
    doRead();
}

// One read is pending at a time: the next starts after the frames of this one are handled, so
// readBuffer is not overwritten while it is being fed. The captured self keeps the buffer alive
// until the read completes.
void SimSession::doRead() {
    socket.async_read_some(
        asio::buffer(readBuffer),
        [self = shared_from_this()](const std::error_code& error, std::size_t size) {
            if (self->closed) return;
            if (error) {
                return self->Close(error == asio::error::eof ? "client disconnected"
                                                             : "read error: " + error.message());
            }
            self->decoder.Feed(self->readBuffer.data(), size);
            Frame frame;
            // One read may bring several frames, or just part of one. The loop drains the whole
            // ones, and an unfinished rest stays in the decoder until more bytes arrive.
            for (;;) {
                auto result = self->decoder.Next(frame);
                if (result == FrameDecoder::Result::NeedMore) break;
                if (result == FrameDecoder::Result::Malformed)
                    return self->Close("malformed frame: " + self->decoder.Error());
                if (!self->handleFrame(frame)) return;
            }
            self->doRead();
        });
}

// False when the frame ended the session.
bool SimSession::handleFrame(Frame& frame) {
    std::string text(frame.payload.begin(), frame.payload.end());
    // This gate lets the non-Hello cases below take an accepted greeting for granted.
    if (frame.type != MessageType::Hello && !greeted) {
        Close(std::string(FrameCodec::TypeName(frame.type)) + " before the greeting");
        return false;
    }
    switch (frame.type) {
        case MessageType::Hello:
            return handleHello(frame);
        case MessageType::SetApplicationName:
            server.Log("application name of " + peer + ": " + ShownPeerText(text));
            SendReply(frame.requestId, true, "OK");
            return true;
        case MessageType::ListObjects: {
            std::vector<std::string> names, types;
            for (const SimObject& object : server.Objects()) {
                names.push_back(object.name);
                types.push_back(object.type);
            }
            std::vector<std::uint8_t> payload;
            // A list that does not fit a payload is answered as a failed request; the session goes
            // on.
            if (!FrameCodec::ObjectListPayload(names, types, payload)) {
                SendReply(frame.requestId, false, "object list too large");
                return true;
            }
            queueWrite(FrameCodec::Encode(MessageType::ObjectList, frame.requestId, payload));
            return true;
        }
        case MessageType::OpenStream:
        case MessageType::CloseStream:
            handleStream(frame.requestId, text, frame.type == MessageType::OpenStream);
            return true;
        case MessageType::Command:
            // The server gets a shared pointer and the request id, which is what an answer through
            // SendReply needs. The call may close this session, so closed decides whether reading
            // continues.
            server.OnCommand(shared_from_this(), frame.requestId, text);
            return !closed;
        default:
            Close(std::string("unexpected message type ") + FrameCodec::TypeName(frame.type));
            return false;
    }
}

// The server's stream count moves only when openStreams does, which lets closeQuietly give back
// exactly openStreams.size(). Opening one name twice and closing it twice changes the count by +1,
// 0, -1 and 0.
void SimSession::handleStream(std::uint32_t requestId, const std::string& name, bool open) {
    auto objects = server.Objects();
    bool known = std::any_of(objects.begin(), objects.end(),
                             [&](const SimObject& object) { return object.name == name; });
    if (!known) {
        SendReply(requestId, false, "unknown object \"" + name + "\"");
        return;
    }
    // Both are idempotent: opening an open stream or closing a closed one succeeds.
    if (open && openStreams.insert(name).second) server.OnStreamCountChange(1);
    if (!open && openStreams.erase(name) > 0) server.OnStreamCountChange(-1);
    server.Log(std::string(open ? "stream opened: " : "stream closed: ") + ShownPeerText(name) +
               " by " + peer);
    SendReply(requestId, true, "OK");
}

// What follows the description's NUL (the token) is never shown.
bool SimSession::handleHello(const Frame& frame) {
    // The size is passed explicitly because the payload may contain a NUL, where a view built from
    // the pointer alone would end.
    const std::string_view payload(reinterpret_cast<const char*>(frame.payload.data()),
                                   frame.payload.size());
    const HelloPayload hello = HelloPayload::Parse(payload);
    // A repeated Hello gets the description again without another OnHello, so one session is not
    // presented to the server twice. Its sequence choice is not applied either.
    if (greeted) {
        SendReply(frame.requestId, true, server.Description());
        return true;
    }
    switch (server.OnHello(id, host, hello)) {
        case SimServer::GreetingVerdict::Accepted:
            break;
        case SimServer::GreetingVerdict::NoToken:
            refuseGreeting(frame.requestId, FrameCodec::kTokenNeeded);
            return false;
        case SimServer::GreetingVerdict::WrongToken:
            refuseGreeting(frame.requestId, FrameCodec::kTokenRefused);
            return false;
        case SimServer::GreetingVerdict::OverClientLimit:
            closeQuietly();
            return false;
    }
    // Both flags are set before the reply is queued: sequenced decides how much queueWrite
    // accepts, and greeted decides how a close is reported.
    greeted = true;
    sequenced = hello.sequenced;
    greetingTimer.cancel();
    server.Log("client connected: " + peer + " (" + ShownPeerText(hello.description) + ")");
    SendReply(frame.requestId, true, server.Description());
    return true;
}

// The reply is normally in flight on return, and doWrite's handler closes once it is out; the
// direct close covers a reply that left nothing to write. The greeting timer stays armed, so a
// peer that does not take the refusal is still dropped.
void SimSession::refuseGreeting(std::uint32_t requestId, const char* text) {
    SendReply(requestId, false, text);
    closeWhenWritten = true;
    if (writing.empty() && waiting.empty()) closeQuietly();
}

// Returns the number of batches queued, which is not proof that the client has received them.
int SimSession::SendEvent(const VymDataTypes::EventRec& record) {
    if (closed) return 0;
    int sent = 0;
    for (const std::string& name : openStreams) {
        std::vector<std::uint8_t> payload;
        // A batch that cannot be encoded is passed over before it takes a number, so it leaves no
        // gap in the numbering.
        if (!FrameCodec::EventBatchPayload(name, std::span(&record, 1), payload)) continue;
        if (!sequenced) {
            // A client that does not read is closed by the write, which empties
            // openStreams under this loop: stop before touching it again.
            if (!queueWrite(FrameCodec::Encode(MessageType::EventBatch, 0, payload))) break;
            ++sent;
            continue;
        }
        // The number is taken before it is known whether the batch goes out, so skipped batches
        // show as a gap: if 8 and 9 are left out after 7, the next one sent is 10.
        const std::uint32_t number = nextBatchNumber;
        nextBatchNumber = FrameCodec::NextBatchNumber(nextBatchNumber);
        auto frame = FrameCodec::Encode(MessageType::EventBatch, number, payload);
        resumeIfCaughtUp();
        // behind is sticky. With 4194300 bytes unwritten, a 100-byte frame passes the limit of
        // 4194304 and is skipped; later batches are then skipped too, even if they would fit,
        // until resumeIfCaughtUp sees at most 2097152 bytes.
        if (behind || unwrittenBytes() + frame.size() > kMaxQueuedBytes) {
            behind = true;
            ++skippedBatches;
            ++skippedRecords;
            server.OnEventsSkipped(1);
            continue;
        }
        if (!queueWrite(frame)) break;
        ++sent;
    }
    return sent;
}

// Called before each numbered batch, so that the notice precedes it, and after each finished
// write, so that the notice goes out even when no further event comes.
void SimSession::resumeIfCaughtUp() {
    if (!behind || closed || unwrittenBytes() > kMaxQueuedBytes / 2) return;
    behind = false;
    if (skippedBatches == 0) return;
    server.Log("client " + peer + " fell behind: " + std::to_string(skippedRecords) +
               " events left out");
    queueWrite(
        FrameCodec::Encode(MessageType::EventsSkipped, 0,
                           FrameCodec::EventsSkippedPayload(skippedBatches, skippedRecords)));
    skippedBatches = 0;
    skippedRecords = 0;
}

void SimSession::SendReply(std::uint32_t requestId, bool ok, const std::string& text) {
    if (closed) return;
    auto payload = FrameCodec::ReplyPayload(ok, text);
    // An oversized answer turns into a failed one even if ok was true, so the client still gets a
    // reply to its request.
    if (payload.size() > FrameCodec::kMaxPayload)
        payload = FrameCodec::ReplyPayload(false, "reply too large");
    queueWrite(FrameCodec::Encode(MessageType::Reply, requestId, payload));
}

bool SimSession::queueWrite(const std::vector<std::uint8_t>& frame) {
    if (closed) return false;
    // The ceiling is 4194304 bytes, or 6291520 for a sequenced client. Landing exactly on it is
    // allowed.
    if (unwrittenBytes() + frame.size() > kMaxQueuedBytes + (sequenced ? kReplyRoom : 0)) {
        Close("client does not read; dropped");
        return false;
    }
    // New bytes go to waiting because growing writing could move the memory that a pending write
    // points into.
    waiting.insert(waiting.end(), frame.begin(), frame.end());
    if (writing.empty()) doWrite();
    return true;
}

// Writes all that waits; what comes meanwhile waits for the next write. Each
// piece the socket takes is progress for the stall timer.
void SimSession::doWrite() {
    // An empty writing means a fresh start, and callers then make sure waiting holds something.
    // Otherwise this continues a partial write: with 1000 of 5000 bytes taken, the next attempt
    // offers the remaining 4000.
    if (writing.empty()) {
        writing.swap(waiting);
        written = 0;
        lastProgress = std::chrono::steady_clock::now();
        armStallTimer();
    }
    socket.async_write_some(
        asio::buffer(writing.data() + written, writing.size() - written),
        [self = shared_from_this()](const std::error_code& error, std::size_t size) {
            // closeQuietly leaves writing alone while the operation still refers to it, so its
            // memory is released here.
            if (self->closed) return self->releaseBuffers();
            if (error) return self->Close("write error: " + error.message());
            self->written += size;
            self->lastProgress = std::chrono::steady_clock::now();
            if (self->written < self->writing.size()) return self->doWrite();
            self->writing.clear();
            self->written = 0;
            if (self->closeWhenWritten && self->waiting.empty()) return self->closeQuietly();
            // A backlog's room is given back once it is written.
            if (self->writing.capacity() > kKeptBufferBytes)
                std::vector<std::uint8_t>().swap(self->writing);
            // If this queues a notice, queueWrite finds writing empty and starts a write that
            // takes all of waiting. The test below then finds waiting empty, so two writes never
            // overlap.
            self->resumeIfCaughtUp();
            if (!self->waiting.empty()) self->doWrite();
        });
}

// One timer serves many writes instead of being reset at each piece. With a timeout of 5000 ms,
// progress at 0 arms it for 5000; if bytes are taken at 3000, the handler finds 2000 ms elapsed
// and arms it again for 8000. When nothing is being written it lapses until the next doWrite.
void SimSession::armStallTimer() {
    if (stallTimerArmed || closed) return;
    stallTimerArmed = true;
    stallTimer.expires_at(lastProgress + server.StallTimeout());
    stallTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
        self->stallTimerArmed = false;
        if (error || self->closed || self->writing.empty()) return;
        if (std::chrono::steady_clock::now() - self->lastProgress >= self->server.StallTimeout())
            return self->closeStalled();
        self->armStallTimer();
    });
}

// The client took nothing for the stall timeout. It is told why when the socket
// still has room for a frame between two frames, which it seldom has by then.
void SimSession::closeStalled() {
    const std::string reason = "client does not read; dropped";
    // In the middle of a frame these bytes would be read as part of that frame's payload.
    if (sequenced && atFrameBoundary()) {
        auto goodbye =
            FrameCodec::EncodeText(MessageType::Goodbye, 0,
                                   "the server closed the connection: nothing was read for " +
                                       std::to_string(server.StallTimeout().count()) + " ms");
        std::error_code ignored;
        socket.non_blocking(true, ignored);
        // One attempt that may not wait, whatever it takes.
        ::send(socket.native_handle(), goodbye.data(), goodbye.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    Close(reason);
}

// Walks the frames from the start of writing, which begins on a frame because whole frames are
// queued. The payload length is four little-endian bytes at offset 8, so 05 01 00 00 is 261. If
// written falls inside a frame, position steps past it and the result is false; zero written is a
// boundary.
bool SimSession::atFrameBoundary() const {
    std::size_t position = 0;
    while (position < written && writing.size() - position >= FrameCodec::kHeaderSize) {
        const std::uint8_t* header = writing.data() + position + 8;
        const std::size_t length = std::size_t(header[0]) | std::size_t(header[1]) << 8 |
                                   std::size_t(header[2]) << 16 | std::size_t(header[3]) << 24;
        position += FrameCodec::kHeaderSize + length;
    }
    return position == written;
}

// Swapping with an empty vector gives the memory back, where clear would keep the capacity.
void SimSession::releaseBuffers() {
    std::vector<std::uint8_t>().swap(writing);
    std::vector<std::uint8_t>().swap(waiting);
}

// The first reason wins: once closed is set, later calls return without another line.
void SimSession::Close(const std::string& reason) {
    if (closed) return;
    if (greeted)
        server.Log("client " + peer + " closed: " + reason);
    else
        server.Note(SimServer::NoteKind::ClosedBeforeGreeting,
                    "closed a connection from " + host + " before its greeting: " + reason);
    closeQuietly();
}

void SimSession::closeQuietly() {
    if (closed) return;
    // Set first, so that a call coming back here from the server's callbacks below does nothing.
    closed = true;
    greetingTimer.cancel();
    stallTimer.cancel();
    // The cast comes before the minus sign because negating an unsigned size would wrap. This must
    // precede the clear, which loses the count.
    server.OnStreamCountChange(-static_cast<int>(openStreams.size()));
    openStreams.clear();
    server.OnSessionEnd(id, greeted);
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // The bytes in flight stay until their write ends, cancelled by the close.
    std::vector<std::uint8_t>().swap(waiting);
}
