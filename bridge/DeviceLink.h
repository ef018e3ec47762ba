// DeviceLink is the bridge's connection to its device: it hands on each line the
// device writes and writes the bridge's lines to it, one write in flight and
// the rest queued in order. Subclasses open the descriptors (a serial port, a
// child program's pipes) and decide what happens when the device goes.
//
// It runs on one asio context's thread (the server's I/O thread); Start may also
// be called before that thread runs. Stop closes it; the link must outlive the
// context's run, since completions still pending refer to it.
#pragma once

#include "bridge/LineSplitter.h"

#include <asio.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class DeviceLink {
  public:
    struct Handlers {
        std::function<void(const std::string& line)> line;    // a whole line, without its end
        std::function<void(const std::string& note)> notice;  // for the operator
        std::function<void()> lost;      // the device went; its queued writes have failed
        std::function<void()> finished;  // the device is gone for good: the bridge ends
    };
    // written: false when the device was not open or went before the bytes were out.
    using WriteDone = std::function<void(bool written)>;

    virtual ~DeviceLink() = default;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    virtual void Start() = 0;
    virtual void Stop() = 0;

    bool IsOpen() const { return writer != nullptr; }
    // Queues bytes after every earlier write; done is called on the context's thread.
    void Write(std::string bytes, WriteDone done);

  protected:
    explicit DeviceLink(Handlers handlers);

    // The device is open: reads from reader, writes to writer (may be the same).
    void Attach(asio::posix::stream_descriptor& reader, asio::posix::stream_descriptor& writer);
    // The device is closed: no more reads, queued writes fail.
    void Detach();
    // Reading ended with error (asio::error::eof at the end); the link is still attached.
    virtual void OnReadEnd(const std::error_code& error) = 0;

    Handlers handlers;

  private:
    struct PendingWrite {
        std::string bytes;
        WriteDone done;
    };

    void doRead();
    void doWrite();
    void writeFailed(const std::error_code& error);
    void failWrites();
    void deliver(std::size_t size);

    // A device that stops reading fails the writes beyond this much.
    static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

    asio::posix::stream_descriptor* reader = nullptr;
    asio::posix::stream_descriptor* writer = nullptr;
    std::uint64_t generation = 0;  // changes on Attach and Detach; stale completions see it
    LineSplitter splitter;
    std::array<char, 64 * 1024> readBuffer{};
    std::deque<PendingWrite> writes;  // front is in flight
    std::size_t queuedBytes = 0;
};
