// OpenEphysLink is the bridge's connection to Open Ephys GUI over ZeroMQ: a SUB
// socket on its Event Broadcaster plugin, whose messages become events
// (OpenEphysProtocol), and a REQ socket on its Network Events plugin, which
// carries the commands one at a time, each getting its reply or a failure.
//
// Threads: the link runs one thread of its own, which owns the ZeroMQ context
// and every socket (ZeroMQ sockets are not thread-safe); Start makes them and
// hands them over before the thread starts, and nothing else touches them.
// Send and Stop are safe from any thread: Send queues the command under a lock
// and wakes the thread through an eventfd. The handlers and every command's done
// are called on the link's thread, so they must be safe there (SimServer's
// EmitEvent and Reply and ServerConsole are). Stop wakes the thread, which fails
// the commands still waiting, closes every socket with linger 0 (never waiting
// for an Open Ephys that is gone) and ends; Stop joins it. ZeroMQ's exceptions
// end inside the link: a failure there is told as a note and fails the commands.
//
// The command socket, as its monitor reports it:
//
//   connecting --greeted--> up --connection closed or refused--> down
//        ^                                                        |
//        +---- reply timed out: closed and opened anew      <--greeted
//
// A command waits for the socket while it is connecting, up to its deadline (the
// timeout, from when the command arrived); while down it fails at once. A reply
// that does not come by the deadline leaves a REQ socket stuck, so the socket is
// closed and a new one opened: the next command goes out on it.
//
// Notes for the operator: when Event Broadcaster is first connected; once when
// it is lost (the GUI closed or restarted) and once when it is back; once when
// the events port answers without speaking ZeroMQ (another program holds it);
// each reply that timed out; and the messages that cannot be read, the first at
// once and the rest counted, at most one note a second.
#pragma once

#include "simulator/SimEventParser.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class OpenEphysLink {
  public:
    static constexpr int kDefaultEventsPort = 5557;
    static constexpr int kDefaultCommandsPort = 5556;

    struct Options {
        std::string host = "127.0.0.1";
        int eventsPort = kDefaultEventsPort;
        int commandsPort = kDefaultCommandsPort;
        std::chrono::milliseconds timeout{1000};  // for a command's reply
    };
    struct Handlers {
        std::function<void(const SimEvent& event)> event;     // read from Event Broadcaster
        std::function<void(const std::string& note)> notice;  // for the operator
    };
    // ok and text: the reply (ok as OpenEphysProtocol::IsSuccess says), or false
    // and the link's own "ERROR: ..." text.
    using Done = std::function<void(bool ok, const std::string& text)>;

    OpenEphysLink(Options options, Handlers handlers);
    ~OpenEphysLink();  // Stop()
    OpenEphysLink(const OpenEphysLink&) = delete;
    OpenEphysLink& operator=(const OpenEphysLink&) = delete;

    // Makes the sockets, connects them (in the background: Open Ephys need not run
    // yet) and starts the thread. False with error filled when the host or a port
    // cannot be used. Call once.
    bool Start(std::string& error);
    // Ends the thread; commands still waiting fail. Idempotent.
    void Stop();
    // Queues command after the ones before it; done is called exactly once, on the
    // link's thread (at once on the caller's when the link is not running).
    void Send(std::string command, Done done);

    std::string EventsEndpoint() const;
    std::string CommandsEndpoint() const;

  private:
    struct Command {
        std::string text;
        Done done;
        std::chrono::steady_clock::time_point deadline;
    };
    class Sockets;  // the ZeroMQ objects, owned by the thread

    void run();
    void loop();
    bool takeQueued();  // false once Stop asked to end
    void wait();
    void readEvents();
    void readEventsMonitor();
    void readCommandsMonitor();
    void readReply();
    void sendNext();
    void checkDeadlines();
    void abandonInFlight(const std::string& why, const std::string& note);
    void finishFront(bool ok, const std::string& text);
    void unreadable(const std::string& why);
    void tellUnreadable();
    void failAll(const std::string& text);
    long nextWakeMilliseconds() const;

    enum class CommandSocket { Connecting, Up, Down };

    const Options options;
    const Handlers handlers;
    std::unique_ptr<Sockets> sockets;  // the link's thread only, once started
    std::thread thread;
    int wakeFd = -1;  // eventfd: Send and Stop wake the thread

    std::mutex lock;
    std::deque<Command> queued;  // guarded by lock: sent by Send, not yet taken
    bool stopping = false;       // guarded by lock
    bool running = false;        // guarded by lock: the thread takes commands

    // The link's thread only:
    std::deque<Command> waiting;  // front is in flight when inFlight
    bool inFlight = false;
    CommandSocket commandSocket = CommandSocket::Connecting;
    bool eventsUp = false;
    bool eventsEverUp = false;
    bool lostTold = false;
    bool waitingTold = false;
    bool strangerTold = false;  // the events port answered without ZeroMQ
    std::size_t unreadableHeld = 0;
    std::size_t unreadableTotal = 0;
    std::string unreadableLastWhy;
    std::chrono::steady_clock::time_point unreadableToldAt{};
};
