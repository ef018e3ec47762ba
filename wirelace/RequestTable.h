// RequestTable lists a connection's requests whose replies are awaited, by request
// id, each with the request armed to follow its reply, if any. Every reply the I/O
// thread reads is matched here; closing the connection fails every request still
// listed and refuses new ones.
//
// Thread safety: safe for concurrent access from multiple threads (one lock,
// never held while a promise is fulfilled or a frame is written).
#pragma once

#include "wirelace/PendingRequest.h"

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace VymWirelace {

class RequestTable {
  public:
    using ReplyPromise = std::promise<std::optional<ReplyMessage>>;

    // One request to list: its id, the promise its caller waits on, and the
    // request armed to follow its reply (nullptr: none).
    struct Entry {
        std::uint32_t requestId = 0;
        std::shared_ptr<ReplyPromise> reply;
        std::shared_ptr<FollowOnRequest> followOn;
    };

    RequestTable() = default;
    RequestTable(const RequestTable&) = delete;
    RequestTable& operator=(const RequestTable&) = delete;

    // Lists every entry, or none once the table is closed (then false).
    bool List(std::vector<Entry>& entries);
    bool List(Entry entry);

    // The entry of a reply that was read, unlisted; empty when nobody waits for
    // it any more. Its follow-on request stays listed when its caller still wants
    // it (*proceed), to be sent by the reader; otherwise it is unlisted and
    // decided as not sent, and the entry carries no follow-on.
    Entry TakeReplied(std::uint32_t requestId);
    // True when the request was still listed (its reply had not been read).
    bool Unlist(std::uint32_t requestId);
    // Refuses new requests and fails every listed one (its caller gets no reply).
    void CloseAndFailAll();

  private:
    std::mutex lock;
    std::map<std::uint32_t, Entry> entries;  // guarded by lock
    bool closed = false;                     // guarded by lock
};

}  // namespace VymWirelace
