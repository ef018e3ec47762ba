#include "bridge/OpenEphysLink.h"

#include "bridge/OpenEphysProtocol.h"

#include <zmq.hpp>

#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Event Broadcaster's events are a few hundred bytes; a message this long is
// refused by ZeroMQ itself, which closes the connection.
constexpr std::int64_t kMaxEventMessageBytes = 256 * 1024;
constexpr std::int64_t kMaxReplyBytes = 64 * 1024;
// Frames of one message kept for reading; the rest are taken and dropped.
constexpr std::size_t kMaxFrames = 4;
// How many messages one round reads before it sees to the commands again, and how
// many rounds one turn makes before it lets the context serve its other work.
constexpr int kEventsPerRound = 256;
constexpr int kRoundsPerTurn = 4;
// A peer on the events port that has not spoken ZeroMQ by then is a stranger.
constexpr int kHandshakeMilliseconds = 2000;
constexpr auto kUnreadableNotePeriod = std::chrono::seconds(1);

constexpr int kEventsMonitored =
    ZMQ_EVENT_CONNECT_RETRIED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_HANDSHAKE_SUCCEEDED |
    ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL;
constexpr int kCommandsMonitored = kEventsMonitored;

bool IsIpv6(const std::string& host) {
    return host.find(':') != std::string::npos;
}

std::string Endpoint(const std::string& host, int port) {
    return "tcp://" + (IsIpv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A PAIR socket that receives socket's monitor events.
zmq::socket_t Monitor(zmq::context_t& context, zmq::socket_t& socket, const std::string& name,
                      int events) {
    if (zmq_socket_monitor(socket.handle(), name.c_str(), events) != 0) throw zmq::error_t();
    zmq::socket_t monitor(context, zmq::socket_type::pair);
    monitor.set(zmq::sockopt::linger, 0);
    monitor.connect(name);
    return monitor;
}

// The next monitor event waiting: its number, or 0 when none is.
std::uint16_t ReadMonitorEvent(zmq::socket_t& monitor) {
    zmq::message_t header;
    if (!monitor.recv(header, zmq::recv_flags::dontwait)) return 0;
    std::uint16_t event = 0;
    if (header.size() >= sizeof event) std::memcpy(&event, header.data(), sizeof event);
    // The endpoint's frame follows at once: a multipart message arrives whole.
    for (bool more = header.more(); more;) {
        zmq::message_t rest;
        if (!monitor.recv(rest, zmq::recv_flags::dontwait)) break;
        more = rest.more();
    }
    return event;
}

bool Has(zmq::socket_t& socket, int what) {
    return (socket.get(zmq::sockopt::events) & what) != 0;
}

// Wakes the link when ZeroMQ makes a socket's descriptor (ZMQ_FD) readable, which
// it does, edge-triggered, when something changed on the socket; what changed
// only ZMQ_EVENTS tells, and reading it clears the descriptor. The descriptor is
// ZeroMQ's: released, never closed, here. A wake-up already on its way when the
// watch goes is dropped.
class SocketWatch {
  public:
    SocketWatch(asio::io_context& io, zmq::socket_t& socket)
        : descriptor(io, socket.get(zmq::sockopt::fd)) {}
    ~SocketWatch() { descriptor.release(); }
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // Calls woke once, on the context's thread, when the descriptor next becomes
    // readable; nothing more while a wait is under way.
    void Arm(const std::function<void()>& woke) {
        if (armed) return;
        armed = true;
        descriptor.async_wait(
            asio::posix::descriptor_base::wait_read,
            [this, alive = std::weak_ptr<bool>(token), woke](const std::error_code& error) {
                if (alive.expired()) return;
                armed = false;
                if (!error) woke();
            });
    }

  private:
    asio::posix::stream_descriptor descriptor;
    const std::shared_ptr<bool> token = std::make_shared<bool>(true);
    bool armed = false;
};

}  // namespace

// The ZeroMQ context and sockets, and the watches on their descriptors.
class OpenEphysLink::Sockets {
  public:
    Sockets(asio::io_context& io, std::string eventsEndpoint, std::string commandsEndpoint,
            bool ipv6)
        : io(io),
          eventsEndpoint(std::move(eventsEndpoint)),
          commandsEndpoint(std::move(commandsEndpoint)),
          ipv6(ipv6) {
        context.set(zmq::ctxopt::blocky, 0);
        events = zmq::socket_t(context, zmq::socket_type::sub);
        events.set(zmq::sockopt::linger, 0);
        events.set(zmq::sockopt::ipv6, ipv6 ? 1 : 0);
        events.set(zmq::sockopt::maxmsgsize, kMaxEventMessageBytes);
        events.set(zmq::sockopt::handshake_ivl, kHandshakeMilliseconds);
        events.set(zmq::sockopt::subscribe, "");
        eventsMonitor = Monitor(context, events, "inproc://events-monitor", kEventsMonitored);
        events.connect(this->eventsEndpoint);
        eventsWatch = std::make_unique<SocketWatch>(io, events);
        eventsMonitorWatch = std::make_unique<SocketWatch>(io, eventsMonitor);
        OpenCommands();
    }
    ~Sockets() {
        // The watches go before the sockets whose descriptors they watch.
        CloseCommands();
        eventsMonitorWatch.reset();
        eventsWatch.reset();
    }

    // Closes the command socket, if open, and opens and connects a new one.
    void OpenCommands() {
        CloseCommands();
        commands = zmq::socket_t(context, zmq::socket_type::req);
        commands.set(zmq::sockopt::linger, 0);
        commands.set(zmq::sockopt::ipv6, ipv6 ? 1 : 0);
        commands.set(zmq::sockopt::maxmsgsize, kMaxReplyBytes);
        // A request is only queued on a connection that is up, so a send tells
        // whether Open Ephys is there.
        commands.set(zmq::sockopt::immediate, 1);
        commandsMonitor =
            Monitor(context, commands, "inproc://commands-monitor-" + std::to_string(++generation),
                    kCommandsMonitored);
        commands.connect(commandsEndpoint);
        commandsWatch = std::make_unique<SocketWatch>(io, commands);
        commandsMonitorWatch = std::make_unique<SocketWatch>(io, commandsMonitor);
    }

    void Arm(const std::function<void()>& woke) {
        eventsWatch->Arm(woke);
        eventsMonitorWatch->Arm(woke);
        commandsWatch->Arm(woke);
        commandsMonitorWatch->Arm(woke);
    }

    asio::io_context& io;
    const std::string eventsEndpoint;
    const std::string commandsEndpoint;
    const bool ipv6;
    // The context is declared first so that it is destroyed last, after the sockets.
    zmq::context_t context{1};
    zmq::socket_t events;
    zmq::socket_t eventsMonitor;
    zmq::socket_t commands;
    zmq::socket_t commandsMonitor;
    int generation = 0;

  private:
    void CloseCommands() {
        commandsMonitorWatch.reset();
        commandsWatch.reset();
        commandsMonitor.close();
        commands.close();
    }

    std::unique_ptr<SocketWatch> eventsWatch;
    std::unique_ptr<SocketWatch> eventsMonitorWatch;
    std::unique_ptr<SocketWatch> commandsWatch;
    std::unique_ptr<SocketWatch> commandsMonitorWatch;
};

OpenEphysLink::OpenEphysLink(asio::io_context& io, Options options, Handlers handlers)
    : io(io), options(std::move(options)), handlers(std::move(handlers)), timer(io) {}

OpenEphysLink::~OpenEphysLink() {
    Stop();
}

std::string OpenEphysLink::EventsEndpoint() const {
    return Endpoint(options.host, options.eventsPort);
}

std::string OpenEphysLink::CommandsEndpoint() const {
    return Endpoint(options.host, options.commandsPort);
}

bool OpenEphysLink::Start(std::string& error) {
    try {
        sockets = std::make_unique<Sockets>(io, EventsEndpoint(), CommandsEndpoint(),
                                            IsIpv6(options.host));
    } catch (const std::exception& failure) {
        error = "cannot connect to " + EventsEndpoint() + " and " + CommandsEndpoint() + ": " +
                failure.what();
        return false;
    }
    // The first turn arms the watches once the context runs.
    serviceQueued = true;
    asio::post(io, [this] {
        serviceQueued = false;
        service();
    });
    return true;
}

void OpenEphysLink::Stop() {
    timer.cancel();
    timerSetFor = Clock::time_point::max();
    sockets.reset();
    failAll(OpenEphysProtocol::kStopping);
}

void OpenEphysLink::Send(std::string command, Done done) {
    if (command.size() > OpenEphysProtocol::kMaxCommandBytes)
        return done(false, OpenEphysProtocol::kTooLong);
    if (!sockets) return done(false, OpenEphysProtocol::kStopping);
    waiting.push_back({std::move(command), std::move(done), Clock::now() + options.timeout});
    service();  // within a turn (a done that sends), the turn sends it
}

void OpenEphysLink::service() {
    if (!sockets || servicing) return;
    servicing = true;
    try {
        serviceTurn();
    } catch (const std::exception& failure) {
        fail(failure.what());
    }
    servicing = false;
}

// Reads and sends what the sockets allow until nothing is left to do, then waits
// for the descriptors and the next deadline; a turn that leaves work undone comes
// again after the context's other work.
void OpenEphysLink::serviceTurn() {
    for (int round = 0; round < kRoundsPerTurn; ++round) {
        checkDeadlines();
        sendNext();
        readEvents();
        readEventsMonitor();
        readCommandsMonitor();
        if (inFlight) readReply();
        sendNext();
        checkDeadlines();
        tellUnreadable();
        const bool moreToDo =
            Has(sockets->events, ZMQ_POLLIN) || Has(sockets->eventsMonitor, ZMQ_POLLIN) ||
            Has(sockets->commandsMonitor, ZMQ_POLLIN) ||
            (inFlight && Has(sockets->commands, ZMQ_POLLIN)) ||
            (!inFlight && !waiting.empty() && commandSocket != CommandSocket::Down &&
             Has(sockets->commands, ZMQ_POLLOUT));
        if (!moreToDo) return watch();
    }
    watch();
    if (serviceQueued) return;
    serviceQueued = true;
    asio::post(io, [this] {
        serviceQueued = false;
        service();
    });
}

void OpenEphysLink::watch() {
    sockets->Arm([this] { service(); });
    const auto next = nextWake();
    if (next == timerSetFor) return;
    timerSetFor = next;
    if (next == Clock::time_point::max()) {
        timer.cancel();
        return;
    }
    timer.expires_at(next);
    timer.async_wait([this](const std::error_code& error) {
        if (error) return;
        timerSetFor = Clock::time_point::max();
        service();
    });
}

std::chrono::steady_clock::time_point OpenEphysLink::nextWake() const {
    auto next = Clock::time_point::max();
    if (!waiting.empty()) next = waiting.front().deadline;
    if (unreadableHeld > 0) next = std::min(next, unreadableToldAt + kUnreadableNotePeriod);
    return next;
}

void OpenEphysLink::fail(const std::string& failure) {
    handlers.notice("the link to Open Ephys failed (" + failure + "); commands fail from now on");
    timer.cancel();
    timerSetFor = Clock::time_point::max();
    sockets.reset();
    failAll(OpenEphysProtocol::kLinkFailed);
}

void OpenEphysLink::readEvents() {
    std::vector<std::string> frames;
    for (int i = 0; i < kEventsPerRound; ++i) {
        zmq::message_t part;
        if (!sockets->events.recv(part, zmq::recv_flags::dontwait)) return;
        frames.clear();
        std::size_t count = 1;
        frames.push_back(part.to_string());
        while (part.more()) {
            if (!sockets->events.recv(part, zmq::recv_flags::dontwait)) break;
            if (++count <= kMaxFrames) frames.push_back(part.to_string());
        }
        // Frames beyond those kept still count, so that the message is told as it came.
        frames.resize(count);
        SimEvent event;
        std::string why;
        if (OpenEphysProtocol::ReadEvent(frames, event, why))
            handlers.event(event);
        else
            unreadable(why);
    }
}

void OpenEphysLink::readEventsMonitor() {
    const std::string& endpoint = sockets->eventsEndpoint;
    while (const std::uint16_t event = ReadMonitorEvent(sockets->eventsMonitor)) {
        switch (event) {
            case ZMQ_EVENT_HANDSHAKE_SUCCEEDED:
                if (!eventsEverUp)
                    handlers.notice("Event Broadcaster connected: " + endpoint);
                else if (lostTold)
                    handlers.notice("Open Ephys back: events from " + endpoint + " again");
                eventsUp = eventsEverUp = true;
                lostTold = strangerTold = false;
                break;
            case ZMQ_EVENT_DISCONNECTED:
                if (eventsUp && !lostTold) {
                    handlers.notice("Open Ephys lost: Event Broadcaster at " + endpoint +
                                    " closed the connection; commands fail until it is back, "
                                    "and events resume by themselves");
                    lostTold = true;
                }
                eventsUp = false;
                break;
            case ZMQ_EVENT_CONNECT_RETRIED:
                if (!eventsEverUp && !waitingTold && !strangerTold) {
                    handlers.notice("waiting for Event Broadcaster at " + endpoint +
                                    " (is Open Ephys running, with Event Broadcaster in its "
                                    "signal chain?)");
                    waitingTold = true;
                }
                break;
            case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
            case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL:
                if (!strangerTold) {
                    handlers.notice(
                        endpoint +
                        " answers but does not speak ZeroMQ: another program holds the port. "
                        "Event Broadcaster then takes the next free port up; give the port its "
                        "panel shows with --events-port");
                    strangerTold = true;
                }
                break;
            default:
                break;
        }
    }
}

void OpenEphysLink::readCommandsMonitor() {
    while (const std::uint16_t event = ReadMonitorEvent(sockets->commandsMonitor)) {
        switch (event) {
            case ZMQ_EVENT_HANDSHAKE_SUCCEEDED:
                commandSocket = CommandSocket::Up;
                break;
            case ZMQ_EVENT_DISCONNECTED:
                commandSocket = CommandSocket::Down;
                if (inFlight)
                    return abandonInFlight(OpenEphysProtocol::kGoneBeforeReply,
                                           "Network Events at " + sockets->commandsEndpoint +
                                               " closed the connection before replying to \"" +
                                               waiting.front().text + "\"");
                break;
            case ZMQ_EVENT_CONNECT_RETRIED:
            case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
            case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL:
                commandSocket = CommandSocket::Down;
                break;
            default:
                break;
        }
    }
}

void OpenEphysLink::readReply() {
    zmq::message_t reply;
    if (!sockets->commands.recv(reply, zmq::recv_flags::dontwait)) return;
    std::string text = reply.to_string();
    for (bool more = reply.more(); more;) {  // a reply is one frame; more are dropped
        zmq::message_t rest;
        if (!sockets->commands.recv(rest, zmq::recv_flags::dontwait)) break;
        more = rest.more();
    }
    inFlight = false;
    const bool ok = OpenEphysProtocol::IsSuccess(text);
    finishFront(ok, text);
}

void OpenEphysLink::sendNext() {
    while (!inFlight && !waiting.empty()) {
        if (commandSocket == CommandSocket::Down) {
            finishFront(false, OpenEphysProtocol::kNotReachable);
            continue;
        }
        const std::string& text = waiting.front().text;
        if (!sockets->commands.send(zmq::buffer(text), zmq::send_flags::dontwait))
            return;  // not connected yet: the poll waits until it is, or the deadline
        inFlight = true;
    }
}

void OpenEphysLink::checkDeadlines() {
    const auto now = Clock::now();
    while (!waiting.empty() && waiting.front().deadline <= now) {
        if (inFlight) {
            abandonInFlight(OpenEphysProtocol::NoReplyText(options.timeout),
                            "no reply from Network Events to \"" + waiting.front().text +
                                "\" within " + std::to_string(options.timeout.count()) +
                                " ms; its socket is closed and opened anew");
        } else {
            // Never sent: no connection came up in time.
            finishFront(false, OpenEphysProtocol::kNotReachable);
        }
    }
}

// The REQ socket waits for a reply that will not come: only a new socket can send.
void OpenEphysLink::abandonInFlight(const std::string& why, const std::string& note) {
    inFlight = false;
    handlers.notice(note);
    finishFront(false, why);
    sockets->OpenCommands();
    commandSocket = CommandSocket::Connecting;
}

void OpenEphysLink::finishFront(bool ok, const std::string& text) {
    Command command = std::move(waiting.front());
    waiting.pop_front();
    command.done(ok, text);
}

void OpenEphysLink::unreadable(const std::string& why) {
    ++unreadableTotal;
    unreadableLastWhy = why;
    const auto now = Clock::now();
    if (now - unreadableToldAt < kUnreadableNotePeriod) {
        ++unreadableHeld;
        return;
    }
    unreadableToldAt = now;
    handlers.notice("Event Broadcaster message not read: " + why + " (" +
                    std::to_string(unreadableTotal) + " not read in all)");
}

void OpenEphysLink::tellUnreadable() {
    const auto now = Clock::now();
    if (unreadableHeld == 0 || now - unreadableToldAt < kUnreadableNotePeriod) return;
    unreadableToldAt = now;
    handlers.notice(std::to_string(unreadableHeld) +
                    " more Event Broadcaster messages not read, the last: " + unreadableLastWhy +
                    " (" + std::to_string(unreadableTotal) + " not read in all)");
    unreadableHeld = 0;
}

void OpenEphysLink::failAll(const std::string& text) {
    auto failed = std::move(waiting);
    waiting.clear();
    inFlight = false;
    for (Command& command : failed) command.done(false, text);
}
