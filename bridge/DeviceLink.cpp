/*
 * Moves bytes between a device's descriptors and the handlers, with one read and one write pending
 * at a time. Each completion starts the next operation. Completions carry the generation they
 * began in, and one from before an Attach or Detach returns without touching the current state.
 */
#include "bridge/DeviceLink.h"

#include <string_view>
#include <utility>

DeviceLink::DeviceLink(Handlers handlers) : handlers(std::move(handlers)) {}

void DeviceLink::Attach(asio::posix::stream_descriptor& from, asio::posix::stream_descriptor& to) {
    reader = &from;
    writer = &to;
    ++generation;
    // Drops any partial line left by the last connection, which would otherwise run into the first
    // new one.
    splitter.Reset();
    doRead();
}

void DeviceLink::Detach() {
    reader = nullptr;
    writer = nullptr;
    ++generation;
    failWrites();
}

// The device takes no more input; reading goes on until it ends, then detaches.
void DeviceLink::writeFailed(const std::error_code& error) {
    handlers.notice("cannot write to the device: " + error.message());
    // Cleared before the callbacks run, so a Write made from one of them is refused. The
    // generation stays, which keeps the read alive.
    writer = nullptr;
    failWrites();
}

void DeviceLink::failWrites() {
    auto failed = std::move(writes);
    writes.clear();
    queuedBytes = 0;
    for (PendingWrite& write : failed) write.done(false);
}

void DeviceLink::Write(std::string bytes, WriteDone done) {
    // The write in flight counts towards the limit. A refused write calls done before Write
    // returns.
    if (!writer || queuedBytes + bytes.size() > kMaxQueuedBytes) return done(false);
    queuedBytes += bytes.size();
    writes.push_back({std::move(bytes), std::move(done)});
    if (writes.size() == 1) doWrite();
}

void DeviceLink::doWrite() {
    asio::async_write(*writer, asio::buffer(writes.front().bytes),
                      [this, current = generation](const std::error_code& error, std::size_t) {
                          if (current != generation) return;  // detached meanwhile
                          if (error) return writeFailed(error);
                          PendingWrite done = std::move(writes.front());
                          writes.pop_front();
                          queuedBytes -= done.bytes.size();
                          if (!writes.empty()) doWrite();
                          // Called last: if done queued a write into an empty queue before the
                          // check above, doWrite would start twice.
                          done.done(true);
                      });
}

void DeviceLink::doRead() {
    reader->async_read_some(
        asio::buffer(readBuffer),
        [this, current = generation](const std::error_code& error, std::size_t size) {
            if (current != generation) return;
            if (error) return OnReadEnd(error);
            deliver(size);
            // A handler run by deliver may have detached the link, leaving reader null.
            if (current == generation) doRead();
        });
}

void DeviceLink::deliver(std::size_t size) {
    for (DeviceLine& line : splitter.Feed(std::string_view(readBuffer.data(), size))) {
        if (line.tooLong) {
            handlers.notice("a line from the device over " +
                            std::to_string(LineSplitter::kMaxLine) + " bytes was dropped");
        } else {
            handlers.line(line.text);
        }
    }
}
