// OpenEphysLink is the bridge's connection to Open Ephys GUI over ZeroMQ: a SUB
// socket on its Event Broadcaster plugin, whose messages become events
// (OpenEphysProtocol), and a REQ socket on its Network Events plugin, which
// carries the commands one at a time, each getting its reply or a failure.
//
// Threads: the link lives on one asio context's thread, the server's I/O thread,
// beside the streams it feeds: ZeroMQ tells of its sockets through a descriptor
// each (ZMQ_FD), which the context watches, so an event read from Event
// Broadcaster goes to the clients, and a client's command to Network Events,
// without waking another thread. Start may run before the context does; Send
// and Stop run on its thread (or once it has stopped running). The handlers and
// every command's done are called on that thread. ZeroMQ's exceptions end inside
// the link: a failure there is told as a note and fails the commands. Stop fails
// the commands still waiting and closes every socket with linger 0 (never
// waiting for an Open Ephys that is gone). The link must outlive the context's
// run, and the context must outlive the link.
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

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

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

    OpenEphysLink(asio::io_context& io, Options options, Handlers handlers);
    ~OpenEphysLink();  // Stop()
    OpenEphysLink(const OpenEphysLink&) = delete;
    OpenEphysLink& operator=(const OpenEphysLink&) = delete;

    // Makes the sockets and connects them (in the background: Open Ephys need not
    // run yet). False with error filled when the host or a port cannot be used.
    // Call once.
    bool Start(std::string& error);
    // Fails the commands still waiting and closes the sockets. Idempotent.
    void Stop();
    // Queues command after the ones before it; done is called exactly once, at
    // once when the link cannot send it.
    void Send(std::string command, Done done);

    std::string EventsEndpoint() const;
    std::string CommandsEndpoint() const;

  private:
    struct Command {
        std::string text;
        Done done;
        std::chrono::steady_clock::time_point deadline;
    };
    class Sockets;  // the ZeroMQ objects and the watches on their descriptors

    void service();
    void serviceTurn();
    void watch();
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
    void fail(const std::string& failure);
    std::chrono::steady_clock::time_point nextWake() const;

    enum class CommandSocket { Connecting, Up, Down };

    asio::io_context& io;
    const Options options;
    const Handlers handlers;
    std::unique_ptr<Sockets> sockets;  // while the link runs
    asio::steady_timer timer;          // the next deadline or held note
    std::chrono::steady_clock::time_point timerSetFor =
        std::chrono::steady_clock::time_point::max();
    bool serviceQueued = false;  // a turn is posted: more is to read
    bool servicing = false;      // a turn is under way: a Send inside it waits for it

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
