// Bridge puts a device behind the protocol's server. It reads the device's lines:
// "event STRING ID TTL" becomes a record for every open stream, "ok..." and
// "error..." answer the oldest command waiting (with --ack), "#..." is a comment,
// anything else is reported and skipped. Each command the server receives goes
// to the device as one line; its reply says that it was written (without --ack)
// or is the device's answer (with --ack), or why it could not be.
//
// The bridge runs on the server's I/O thread: Attach installs it on the server
// before Start, and the server's stop hook stops the device. The server, the
// console and the device must outlive the server's Stop.
#pragma once

#include "bridge/DeviceLink.h"
#include "simulator/SimServer.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class ServerConsole;

class Bridge {
  public:
    struct Options {
        bool ack = false;                         // wait for the device's answer
        std::chrono::milliseconds timeout{1000};  // how long, with ack
        std::function<void()> onDeviceFinished;   // the device is gone for good: end
    };

    Bridge(SimServer& server, ServerConsole& console, Options options);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // What a device link calls back; build the link with these, then Attach it.
    DeviceLink::Handlers DeviceHandlers();
    // Installs the bridge as the server's command handler with its observers and
    // stop hook; call once, before the server starts.
    void Attach(DeviceLink& device);

  private:
    struct WaitingCommand {
        std::uint64_t id;
        SimServer::Reply reply;
        std::chrono::steady_clock::time_point deadline;
    };

    void handleCommand(const std::string& text, const SimServer::Reply& reply);
    void handleLine(const std::string& line);
    void handleEvent(const std::string& line);
    void handleAnswer(const std::string& line, bool ok);
    void deviceLost();
    void fail(std::uint64_t id);
    void armTimeout();
    void timeOut();

    SimServer& server;
    ServerConsole& console;
    Options options;
    DeviceLink* device = nullptr;
    asio::steady_timer answerTimer;
    std::deque<WaitingCommand> waiting;  // commands written or queued, oldest first (ack only)
    std::uint64_t nextId = 1;
};
