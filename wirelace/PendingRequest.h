// The requests of a connection between their write and their reply: the reply as
// the I/O thread parsed it, a request armed to follow another's reply, and the
// caller's handle on a request it is waiting for. Plain data; who may touch each
// field is said next to it.
#pragma once

#include "client/WirelaceClient.h"
#include "wirelace/FrameCodec.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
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

// Whether a follow-on request left: decided once by the I/O thread when the
// reply before it is read (or never, when that reply is not taken).
enum class FollowOnOutcome { Undecided, Sent, NotSent };

// A request armed to follow another's reply (see ClientConnection::PrepareRequests).
// The I/O thread sends it the moment that reply is read, provided *proceed is
// true then and the socket takes the frame at once; otherwise it stays unsent and
// its caller sends it anew. The I/O thread stores sentAt before it publishes the
// outcome; a caller loads the outcome before it reads sentAt.
struct FollowOnRequest {
    std::vector<std::uint8_t> frame;
    std::uint32_t requestId = 0;
    std::chrono::milliseconds timeout{0};
    std::shared_ptr<const std::atomic<bool>> proceed;  // read just before the send
    std::chrono::steady_clock::time_point sentAt;
    std::atomic<FollowOnOutcome> outcome{FollowOnOutcome::Undecided};

    void Decide(FollowOnOutcome decided) { outcome.store(decided, std::memory_order_release); }
    FollowOnOutcome Outcome() const { return outcome.load(std::memory_order_acquire); }
};

// The caller's handle on one request: written (or prepared, or armed to follow
// another) and its reply not yet taken. Used by one thread at a time.
struct PendingRequest {
    std::uint32_t requestId = 0;  // 0: nothing pending
    MessageType type = MessageType::Command;
    std::chrono::milliseconds timeout{0};
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point sentAt;  // just before its frame went out
    std::future<std::optional<ReplyMessage>> answer;
    // A prepared request's frame until it is sent; it is not pending till then.
    std::vector<std::uint8_t> unsentFrame;
    // Set for a follow-on request: pending only once the I/O thread has sent it.
    std::shared_ptr<FollowOnRequest> followOn;
};

}  // namespace VymWirelace
