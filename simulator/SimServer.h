// SimServer is the protocol's server side (docs/protocol.md): it listens on one
// TCP address, serves up to a limit of clients, reports a configurable list of
// objects, hands every command to a command handler and sends event records to
// every client with an open stream. Its default handler is the simulator's: it
// answers "OK: " and the command's text, and emits an event on "-SimulateEvent".
// It guards its door (docs/protocol.md): connections from outside an allow list
// are closed at once, a Hello without the token asked for is refused, a
// connection that has not greeted in time is closed, and the connections still
// to greet are held within per-host and total limits (PendingGreetings); only
// greeted clients count towards the client limit. Its notes about refused and
// closed connections come about once a second per kind, with counts (NoteGate).
// It runs its own I/O thread; every public operation is safe from any thread.
// Other parts may run on that thread through Context() (the bridge's device),
// ending their work in the stop hook. It keeps no commands unless KeepCommands
// asks it to. Tests run it in-process on port 0; zelvane-sim and zelvane-bridge
// wrap it in a command line.
#pragma once

#include "simulator/AllowList.h"
#include "simulator/ClientToken.h"
#include "simulator/HelloPayload.h"
#include "simulator/NoteGate.h"
#include "simulator/PendingGreetings.h"
#include "simulator/SimEventParser.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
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
    static constexpr int kDefaultMaxClients = 256;
    static constexpr std::chrono::milliseconds kDefaultGreetingTimeout{5000};
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{10000};

    // The kinds of note about connections, each kept to about one a second.
    enum class NoteKind {
        NotAllowed,            // closed at once: not in the allow list
        NoToken,               // Hello refused: no token
        WrongToken,            // Hello refused: wrong token
        OverClientLimit,       // Hello beyond the client limit: closed
        ClosedBeforeGreeting,  // gone before greeting: timed out, pushed out, left
    };

    // What a Hello gets.
    enum class GreetingVerdict { Accepted, NoToken, WrongToken, OverClientLimit };

    // A command's answer: ok gives status 0, otherwise status 1. Callable once, from
    // any thread, while the server exists; after Stop it sends nothing.
    using Reply = std::function<void(bool ok, const std::string& text)>;
    // Answers one command; called on the I/O thread in arrival order. It calls
    // reply exactly once, before it returns or later.
    using CommandHandler = std::function<void(const std::string& command, Reply reply)>;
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

    // The handler, the observers, the sink, the hook and the limits are set before Start.
    void SetCommandHandler(CommandHandler handler);
    void SetCommandObserver(CommandObserver observer);
    void SetEventObserver(EventObserver observer);
    void SetLogSink(LogSink sink);
    // Called on the I/O thread when Stop closes the connections: whatever else runs
    // on Context() ends its work there, or Stop waits for it.
    void SetStopHook(std::function<void()> hook);
    // The text of the greeting's reply; "zelvane-sim 1.0" unless set.
    void SetDescription(std::string text);
    // Clients beyond this many are closed when they greet; at least 1. Connections
    // that have not greeted do not count.
    void SetMaxClients(int limit);
    // Only connections from these addresses are served; all when not in use.
    void SetAllowList(AllowList list);
    // When set, every Hello must carry this token.
    void SetToken(ClientToken token);
    // A connection that has not greeted within this long is closed; 5 s unless set.
    void SetGreetingTimeout(std::chrono::milliseconds timeout);
    // A client that takes none of the bytes written to it for this long is closed;
    // 10 s unless set.
    void SetStallTimeout(std::chrono::milliseconds timeout);

    // Binds and listens (port 0: a free port). False with error filled on failure.
    bool Start(const std::string& bindAddress, unsigned short port, std::string& error);
    // Closes every connection and joins the I/O thread. Idempotent.
    void Stop();
    unsigned short Port() const { return boundPort; }
    const std::string& Address() const { return boundAddress; }
    // The I/O thread's context, for parts that run beside the server.
    asio::io_context& Context() { return io; }

    // Sends one record to every open stream of every client; the time stamp is
    // taken now. Returns at once; the I/O thread writes it, at once when called on
    // that thread (a device's line, an Open Ephys message).
    void EmitEvent(const std::string& eventString, std::uint16_t id, std::uint16_t ttl);
    // Every demo period the next of a few fixed events is emitted, until Stop.
    void StartDemo(std::chrono::milliseconds period);

    // While on, answers are held back instead of sent (tests of slow servers);
    // turning it off sends them.
    void SetHoldReplies(bool hold);
    std::size_t HeldReplyCount() const { return heldCount.load(); }

    // From now on the last limit commands are kept for Commands(); 0 (the
    // default) keeps none. Tests ask for it; a long-running server never does.
    void KeepCommands(std::size_t limit);
    std::vector<ReceivedCommand> Commands() const;
    // Every command received, whether kept or not.
    std::size_t CommandCount() const { return commandCount.load(); }
    int OpenStreamCount() const { return openStreams.load(); }
    // Greeted clients connected now.
    int SessionCount() const { return sessions.load(); }
    // Connections accepted that have not greeted yet.
    int PendingGreetingCount() const { return pendingCount.load(); }

    // For the sessions, on the I/O thread.
    std::vector<SimObject> Objects() const;
    const std::string& Description() const { return description; }
    std::chrono::milliseconds GreetingTimeout() const { return greetingTimeout; }
    std::chrono::milliseconds StallTimeout() const { return stallTimeout; }
    // A session left out records for a client that fell behind.
    void OnEventsSkipped(std::uint64_t records) { skippedEvents += records; }
    // Records left out for clients that fell behind, all sessions together.
    std::uint64_t SkippedEventCount() const { return skippedEvents.load(); }
    // Decides on session id's Hello from host; Accepted counts it as a client.
    GreetingVerdict OnHello(std::uint64_t id, const std::string& host, const HelloPayload& hello);
    void OnCommand(const std::shared_ptr<SimSession>& session, std::uint32_t requestId,
                   const std::string& text);
    void OnStreamCountChange(int delta) { openStreams += delta; }
    // Session id has closed; greeted tells whether it counted as a client.
    void OnSessionEnd(std::uint64_t id, bool greeted);
    void Log(const std::string& line) const;
    // A note of kind, written now or held back and counted (see NoteGate).
    void Note(NoteKind kind, const std::string& line);

  private:
    struct HeldReply {
        std::weak_ptr<SimSession> session;
        std::uint32_t requestId;
        bool ok;
        std::string text;
    };

    void doAccept();
    void accepted(asio::ip::tcp::socket socket);
    void closeEvicted(const PendingGreetings::Evicted& evicted, const std::string& host);
    void armNoteRelease();
    void releaseNotes();
    void emitNow(const SimEvent& event, std::uint64_t timeStamp);
    void doDemo(std::size_t next);
    void keepCommand(const std::string& text);
    void sendReply(const std::weak_ptr<SimSession>& session, std::uint32_t requestId, bool ok,
                   const std::string& text);
    void releaseHeld();
    void simulatorAnswer(const std::string& text, const Reply& reply);

    // A full process (no descriptors left) fails every accept at once; wait this long.
    static constexpr std::chrono::milliseconds kAcceptRetryPause{100};

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer demoTimer;
    asio::steady_timer acceptRetryTimer;
    asio::steady_timer noteReleaseTimer;
    std::chrono::milliseconds demoPeriod{0};
    std::thread ioThread;
    std::atomic<bool> running{false};  // changed by Start and Stop only
    unsigned short boundPort = 0;
    std::string boundAddress;

    CommandHandler commandHandler;
    CommandObserver commandObserver;
    EventObserver eventObserver;
    LogSink logSink;
    std::function<void()> stopHook;
    std::string description = "zelvane-sim 1.0";
    int maxClients = kDefaultMaxClients;
    AllowList allowList;
    ClientToken token;
    std::chrono::milliseconds greetingTimeout = kDefaultGreetingTimeout;
    std::chrono::milliseconds stallTimeout = kDefaultStallTimeout;
    std::atomic<std::uint64_t> skippedEvents{0};

    std::vector<std::weak_ptr<SimSession>> liveSessions;  // I/O thread only
    std::vector<HeldReply> heldReplies;                   // I/O thread only
    std::atomic<bool> holdReplies{false};
    std::atomic<std::size_t> heldCount{0};
    std::atomic<int> openStreams{0};
    std::atomic<int> sessions{0};
    std::atomic<std::size_t> commandCount{0};
    std::atomic<int> pendingCount{0};
    PendingGreetings pending;           // I/O thread only
    std::uint64_t nextSessionId = 1;    // I/O thread only
    std::array<NoteGate, 5> noteGates;  // I/O thread only; by NoteKind
    bool noteReleaseArmed = false;      // I/O thread only

    mutable std::mutex dataLock;
    std::vector<SimObject> objects;        // guarded by dataLock
    std::deque<ReceivedCommand> commands;  // guarded by dataLock; at most keptLimit
    std::size_t keptLimit = 0;             // guarded by dataLock
};
