// SimServer is the acquisition-server simulator's core: it listens on one TCP
// address, speaks the client library's protocol (docs/protocol.md) with any
// number of clients, reports a configurable list of objects, answers every
// command with "OK: " and the command's text, and sends event records to every
// client with an open stream, on EmitEvent or the "-SimulateEvent" command.
// It runs its own I/O thread; every public operation is safe from any thread.
// Tests run it in-process on port 0; zelvane-sim wraps it in a command line.
#pragma once

#include "simulator/SimEventParser.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimSession;

struct SimObject {
    std::string name;
    std::string type;
};

struct ReceivedCommand {
    std::chrono::system_clock::time_point time;
    std::string text;  // UTF-8
};

class SimServer {
  public:
    // Called on the server's I/O thread, in arrival order.
    using CommandObserver = std::function<void(const std::string& command)>;
    using EventObserver = std::function<void(const SimEvent& event, int streams)>;
    using LogSink = std::function<void(const std::string& line)>;

    SimServer();
    ~SimServer();  // Stop()
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // "SimAcq1" AcqSourceEnt, "Events" EventAcqEnt, "Events2" EventAcqEnt,
    // "Video1" VideoAcqEnt: the event object is not the first.
    static std::vector<SimObject> DefaultObjects();
    void SetObjects(std::vector<SimObject> objects);
    // The observers and the sink are set before Start.
    void SetCommandObserver(CommandObserver observer);
    void SetEventObserver(EventObserver observer);
    void SetLogSink(LogSink sink);

    // Binds and listens (port 0: a free port). False with error filled on failure.
    bool Start(const std::string& bindAddress, unsigned short port, std::string& error);
    // Closes every connection and joins the I/O thread. Idempotent.
    void Stop();
    unsigned short Port() const { return boundPort; }
    const std::string& Address() const { return boundAddress; }

    // Sends one record to every open stream of every client; the time stamp is
    // taken now. Returns at once; the I/O thread writes it.
    void EmitEvent(const std::string& eventString, std::uint16_t id, std::uint16_t ttl);
    // Every demo period the next of a few fixed events is emitted, until Stop.
    void StartDemo(std::chrono::milliseconds period);

    // While on, commands are recorded but not answered; turning it off answers them.
    void SetHoldReplies(bool hold);
    std::size_t HeldReplyCount() const { return heldCount.load(); }

    std::vector<ReceivedCommand> Commands() const;
    std::size_t CommandCount() const;
    int OpenStreamCount() const { return openStreams.load(); }
    int SessionCount() const { return sessions.load(); }

    // For the sessions, on the I/O thread.
    std::vector<SimObject> Objects() const;
    void OnCommand(const std::shared_ptr<SimSession>& session, std::uint32_t requestId,
                   const std::string& text);
    void OnStreamCountChange(int delta) { openStreams += delta; }
    void OnSessionEnd() { --sessions; }
    void Log(const std::string& line) const;

  private:
    struct HeldReply {
        std::weak_ptr<SimSession> session;
        std::uint32_t requestId;
        std::string text;
    };

    void doAccept();
    void emitNow(const SimEvent& event, std::uint64_t timeStamp);
    void doDemo(std::size_t next);
    void releaseHeld();
    std::string handleCommand(const std::string& text);

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer demoTimer;
    std::chrono::milliseconds demoPeriod{0};
    std::thread ioThread;
    std::atomic<bool> running{false};  // changed by Start and Stop only
    unsigned short boundPort = 0;
    std::string boundAddress;

    CommandObserver commandObserver;
    EventObserver eventObserver;
    LogSink logSink;

    std::vector<std::weak_ptr<SimSession>> liveSessions;  // I/O thread only
    std::vector<HeldReply> heldReplies;                   // I/O thread only
    std::atomic<bool> holdReplies{false};
    std::atomic<std::size_t> heldCount{0};
    std::atomic<int> openStreams{0};
    std::atomic<int> sessions{0};

    mutable std::mutex dataLock;
    std::vector<SimObject> objects;         // guarded by dataLock
    std::vector<ReceivedCommand> commands;  // guarded by dataLock
};
