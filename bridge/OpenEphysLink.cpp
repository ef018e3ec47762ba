#include "bridge/OpenEphysLink.h"

#include "bridge/OpenEphysProtocol.h"

#include <zmq.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Event Broadcaster's events are a few hundred bytes; a message this long is
// refused by ZeroMQ itself, which closes the connection.
constexpr std::int64_t kMaxEventMessageBytes = 256 * 1024;
constexpr std::int64_t kMaxReplyBytes = 64 * 1024;
// Frames of one message kept for reading; the rest are taken and dropped.
constexpr std::size_t kMaxFrames = 4;
// How many messages one turn of the loop reads before it sees to the commands again.
constexpr int kEventsPerTurn = 256;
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

}  // namespace

// The ZeroMQ context and sockets. Made on the thread that calls Start, used and
// destroyed on the link's thread only (the thread's start orders the two).
class OpenEphysLink::Sockets {
  public:
    Sockets(std::string eventsEndpoint, std::string commandsEndpoint, bool ipv6)
        : eventsEndpoint(std::move(eventsEndpoint)),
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
        OpenCommands();
    }

    // Closes the command socket, if open, and opens and connects a new one.
    void OpenCommands() {
        commandsMonitor.close();
        commands.close();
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
    }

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
};

OpenEphysLink::OpenEphysLink(Options options, Handlers handlers)
    : options(std::move(options)), handlers(std::move(handlers)) {}

OpenEphysLink::~OpenEphysLink() {
    Stop();
    if (wakeFd >= 0) ::close(wakeFd);
}

std::string OpenEphysLink::EventsEndpoint() const {
    return Endpoint(options.host, options.eventsPort);
}

std::string OpenEphysLink::CommandsEndpoint() const {
    return Endpoint(options.host, options.commandsPort);
}

bool OpenEphysLink::Start(std::string& error) {
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = std::string("cannot make an eventfd: ") + std::strerror(errno);
        return false;
    }
    try {
        sockets =
            std::make_unique<Sockets>(EventsEndpoint(), CommandsEndpoint(), IsIpv6(options.host));
    } catch (const zmq::error_t& failure) {
        error = "cannot connect to " + EventsEndpoint() + " and " + CommandsEndpoint() + ": " +
                failure.what();
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        running = true;
    }
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error& failure) {
        error = std::string("cannot start the link's thread: ") + failure.what();
        std::lock_guard<std::mutex> guard(lock);
        running = false;
        return false;
    }
    return true;
}

void OpenEphysLink::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
}

void OpenEphysLink::Send(std::string command, Done done) {
    if (command.size() > OpenEphysProtocol::kMaxCommandBytes)
        return done(false, OpenEphysProtocol::kTooLong);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (running && !stopping) {
            queued.push_back({std::move(command), std::move(done), Clock::now() + options.timeout});
            const std::uint64_t one = 1;
            (void)!::write(wakeFd, &one, sizeof one);
            return;
        }
    }
    done(false, OpenEphysProtocol::kStopping);
}

void OpenEphysLink::run() {
    // Signals go to the program's other threads: none interrupts a ZeroMQ call here.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::string failure;
    try {
        loop();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        running = false;
        for (Command& command : queued) waiting.push_back(std::move(command));
        queued.clear();
    }
    if (!failure.empty())
        handlers.notice("the link to Open Ephys failed (" + failure +
                        "); commands fail from now on");
    failAll(failure.empty() ? OpenEphysProtocol::kStopping : OpenEphysProtocol::kLinkFailed);
    sockets.reset();
}

void OpenEphysLink::loop() {
    while (takeQueued()) {
        checkDeadlines();
        sendNext();
        wait();
        checkDeadlines();
        tellUnreadable();
    }
}

bool OpenEphysLink::takeQueued() {
    std::lock_guard<std::mutex> guard(lock);
    if (stopping) return false;
    for (Command& command : queued) waiting.push_back(std::move(command));
    queued.clear();
    return true;
}

long OpenEphysLink::nextWakeMilliseconds() const {
    std::optional<Clock::time_point> next;
    if (!waiting.empty()) next = waiting.front().deadline;
    if (unreadableHeld > 0) {
        const auto due = unreadableToldAt + kUnreadableNotePeriod;
        if (!next || due < *next) next = due;
    }
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return std::max<long>(0, static_cast<long>(left.count()));
}

void OpenEphysLink::wait() {
    short commandEvents = 0;
    if (inFlight)
        commandEvents = ZMQ_POLLIN;
    else if (!waiting.empty())
        commandEvents = ZMQ_POLLOUT;  // the socket's connection is up
    zmq_pollitem_t items[] = {
        {nullptr, wakeFd, ZMQ_POLLIN, 0},
        {sockets->events.handle(), 0, ZMQ_POLLIN, 0},
        {sockets->eventsMonitor.handle(), 0, ZMQ_POLLIN, 0},
        {sockets->commandsMonitor.handle(), 0, ZMQ_POLLIN, 0},
        {sockets->commands.handle(), 0, commandEvents, 0},
    };
    if (zmq_poll(items, std::size(items), nextWakeMilliseconds()) < 0) {
        if (zmq_errno() == EINTR) return;
        throw zmq::error_t();
    }
    if (items[0].revents) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd, &count, sizeof count);
    }
    if (items[1].revents) readEvents();
    if (items[2].revents) readEventsMonitor();
    if (items[3].revents) readCommandsMonitor();
    if (items[4].revents & ZMQ_POLLIN) readReply();
}

void OpenEphysLink::readEvents() {
    std::vector<std::string> frames;
    for (int i = 0; i < kEventsPerTurn; ++i) {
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
