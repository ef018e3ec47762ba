/*
 * Runs the server on one I/O thread, where accepting, greeting decisions, commands, events and
 * timers take turns, so most state needs no lock. Calls from other threads are posted or
 * dispatched to that thread, use atomics, or take dataLock for the objects and kept commands. A
 * connection passes from doAccept through accepted into a SimSession, which calls back with
 * OnHello, OnCommand and OnSessionEnd. Sessions are held here by weak pointers only, so each use
 * must lock one first. Configuration comes before Start, and Stop ends everything and joins the
 * thread.
 */
#include "simulator/SimServer.h"

#include "simulator/SimSession.h"
#include "text/PeerText.h"

#include <algorithm>
#include <cctype>

namespace {

const SimEvent kDemoEvents[] = {
    {"TrialStart", 1, 0},
    {"Stimulus", 2, 1},
    {"Reward", 3, 0},
    {"TrialEnd", 4, 0},
};

// What happened to the notes each kind holds back, by NoteKind.
const char* const kNoteVerbs[] = {"refused", "refused", "refused", "refused", "closed"};

bool IsSimulateEvent(const std::string& word) {
    static const std::string keyword = "-simulateevent";
    // The size test comes first so that std::equal cannot read past the keyword. Only the received
    // letters are lowered; the keyword must stay in lower case.
    return word.size() == keyword.size() &&
           std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace

// The work guard keeps io.run() from returning while nothing is pending. The gates are listed in
// NoteKind order, because Note uses the kind as index.
SimServer::SimServer()
    : work(asio::make_work_guard(io)),
      acceptor(io),
      demoTimer(io),
      acceptRetryTimer(io),
      noteReleaseTimer(io),
      commandHandler(
          [this](const std::string& text, Reply reply) { simulatorAnswer(text, reply); }),
      noteGates{NoteGate(kNoteVerbs[0]), NoteGate(kNoteVerbs[1]), NoteGate(kNoteVerbs[2]),
                NoteGate(kNoteVerbs[3]), NoteGate(kNoteVerbs[4])},
      objects(DefaultObjects()) {}

// The I/O thread must be joined before the members its handlers use are destroyed.
SimServer::~SimServer() {
    Stop();
}

std::vector<SimObject> SimServer::DefaultObjects() {
    return {{"SimAcq1", "AcqSourceEnt"},
            {"Events", "EventAcqEnt"},
            {"Events2", "EventAcqEnt"},
            {"Video1", "VideoAcqEnt"}};
}

// Takes the lock because sessions may read the list on the I/O thread meanwhile, so it can be
// changed while the server runs.
void SimServer::SetObjects(std::vector<SimObject> newObjects) {
    std::lock_guard guard(dataLock);
    objects = std::move(newObjects);
}

void SimServer::SetCommandHandler(CommandHandler handler) {
    commandHandler = std::move(handler);
}
void SimServer::SetCommandObserver(CommandObserver observer) {
    commandObserver = std::move(observer);
}
void SimServer::SetEventObserver(EventObserver observer) {
    eventObserver = std::move(observer);
}
void SimServer::SetLogSink(LogSink sink) {
    logSink = std::move(sink);
}
void SimServer::SetStopHook(std::function<void()> hook) {
    stopHook = std::move(hook);
}
void SimServer::SetDescription(std::string text) {
    description = std::move(text);
}
void SimServer::SetMaxClients(int limit) {
    // Zero and negative limits become 1.
    maxClients = std::max(1, limit);
}
void SimServer::SetAllowList(AllowList list) {
    allowList = std::move(list);
}
void SimServer::SetToken(ClientToken newToken) {
    token = std::move(newToken);
}
void SimServer::SetStallTimeout(std::chrono::milliseconds timeout) {
    stallTimeout = std::max(std::chrono::milliseconds(1), timeout);
}

void SimServer::SetGreetingTimeout(std::chrono::milliseconds timeout) {
    greetingTimeout = std::max(std::chrono::milliseconds(1), timeout);
}

std::vector<SimObject> SimServer::Objects() const {
    std::lock_guard guard(dataLock);
    return objects;
}

bool SimServer::Start(const std::string& bindAddress, unsigned short port, std::string& error) {
    if (running) {
        error = "already running";
        return false;
    }
    std::error_code code;
    auto address = asio::ip::make_address(bindAddress, code);
    if (code) {
        error = "bad bind address \"" + bindAddress + "\": " + code.message();
        return false;
    }
    asio::ip::tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), code);
    // Lets the port be bound again soon after a restart, while old connections still linger in the
    // system. Each step runs only if the one before succeeded, so code holds the first failure.
    if (!code) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), code);
    if (!code) acceptor.bind(endpoint, code);
    if (!code) acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        error =
            "cannot listen on " + bindAddress + ":" + std::to_string(port) + ": " + code.message();
        std::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    // With port 0 the system picks the port, so the real one is asked from the acceptor.
    auto local = acceptor.local_endpoint(code);
    boundPort = local.port();
    boundAddress = local.address().to_string();
    running = true;
    // Only queues the first accept; its handler cannot run before the thread below calls io.run(),
    // so the fields set above are ready for it.
    doAccept();
    ioThread = std::thread([this] { io.run(); });
    return true;
}

void SimServer::Stop() {
    if (!running) return;
    // Cleared first, so that armNoteRelease starts no new wait while the server shuts down.
    running = false;
    // The acceptor, timers and sessions belong to the I/O thread, so they are closed there. A
    // pending accept or timer wait would keep io.run() going and the join below waiting.
    asio::post(io, [this] {
        std::error_code ignored;
        acceptor.close(ignored);
        demoTimer.cancel();
        acceptRetryTimer.cancel();
        noteReleaseTimer.cancel();
        for (auto& weak : liveSessions) {
            if (auto session = weak.lock()) session->Close("server stopping");
        }
        liveSessions.clear();
        heldReplies.clear();
        heldCount = 0;
        if (stopHook) stopHook();
    });
    // Without the guard, run() returns once the remaining handlers are done, among them the
    // closing work posted above.
    work.reset();
    ioThread.join();
}

void SimServer::doAccept() {
    acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        // The is_open test also catches an accept that succeeded just before Stop closed the
        // acceptor and so carries no error.
        if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (!error) {
            accepted(std::move(socket));
            return doAccept();
        }
        // Out of descriptors, every accept fails at once: pause instead of spinning.
        Log("accept failed: " + error.message() + "; trying again in 100 ms");
        acceptRetryTimer.expires_after(kAcceptRetryPause);
        acceptRetryTimer.async_wait([this](const std::error_code& cancelled) {
            // Cancelling cannot recall a wait that has already expired, hence the second test.
            if (!cancelled && acceptor.is_open()) doAccept();
        });
    });
}

void SimServer::accepted(asio::ip::tcp::socket socket) {
    std::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) return;  // gone already; the socket closes with this scope
    const auto address = AllowList::Unmapped(remote.address());
    const std::string host = address.to_string();
    // Checked before a session exists, so a refused address takes no id and no place among the
    // pending greetings.
    if (!allowList.Contains(address)) {
        socket.close(error);
        return Note(NoteKind::NotAllowed,
                    "refused a connection from " + host + " (not in --allow)");
    }
    const std::uint64_t id = nextSessionId++;
    auto session = std::make_shared<SimSession>(std::move(socket), *this, id);
    // Ended sessions leave expired pointers behind; clearing them at each new connection keeps the
    // list from growing without end.
    std::erase_if(liveSessions,
                  [](const std::weak_ptr<SimSession>& weak) { return weak.expired(); });
    // The new connection is counted at once, and any older ones pushed out are closed before it
    // starts.
    for (const PendingGreetings::Evicted& evicted : pending.Add(id, address))
        closeEvicted(evicted, host);
    pendingCount = static_cast<int>(pending.Count());
    liveSessions.push_back(session);
    session->Start();
}

// A connection still to greet, pushed out by a newer one.
void SimServer::closeEvicted(const PendingGreetings::Evicted& evicted, const std::string& host) {
    const std::string why =
        evicted.hostFull ? std::to_string(pending.PerHost()) + " connections still to greet from " +
                               host + " already"
                         : std::to_string(pending.Total()) + " connections still to greet already";
    // PendingGreetings knows only ids, so the session is looked up by id; one that has gone
    // already is simply not found.
    for (const auto& weak : liveSessions) {
        auto session = weak.lock();
        if (session && session->Id() == evicted.id) return session->Close(why + "; oldest closed");
    }
}

// The token is checked before the client limit, so a client without it is refused as such even
// when the server is full. A refusal leaves the pending entry in place until OnSessionEnd removes
// it.
SimServer::GreetingVerdict SimServer::OnHello(std::uint64_t id, const std::string& host,
                                              const HelloPayload& hello) {
    if (token.IsSet()) {
        switch (token.Check(hello)) {
            case ClientToken::Verdict::Accepted:
                break;
            case ClientToken::Verdict::Missing:
                Note(NoteKind::NoToken, "refused a client from " + host + ": no token");
                return GreetingVerdict::NoToken;
            case ClientToken::Verdict::Wrong:
                Note(NoteKind::WrongToken, "refused a client from " + host + ": wrong token");
                return GreetingVerdict::WrongToken;
        }
    }
    // With a limit of 256, the Hello that finds 256 clients counted is refused.
    if (sessions.load() >= maxClients) {
        Note(NoteKind::OverClientLimit, "connection closed: " + std::to_string(maxClients) +
                                            " clients connected already (a client from " + host +
                                            ")");
        return GreetingVerdict::OverClientLimit;
    }
    // Acceptance moves the connection from the pending count to the client count, and OnSessionEnd
    // later takes it off the one it is in.
    pending.Remove(id);
    pendingCount = static_cast<int>(pending.Count());
    ++sessions;
    return GreetingVerdict::Accepted;
}

// greeted must be true exactly when OnHello returned Accepted, or the client count drifts.
void SimServer::OnSessionEnd(std::uint64_t id, bool greeted) {
    if (greeted) {
        --sessions;
        return;
    }
    pending.Remove(id);
    pendingCount = static_cast<int>(pending.Count());
}

void SimServer::Note(NoteKind kind, const std::string& line) {
    NoteGate& gate = noteGates[static_cast<std::size_t>(kind)];
    const std::string shown = gate.Offer(NoteGate::Clock::now(), line);
    // An empty result means the gate kept the note back, so a timer has to bring it out later.
    if (!shown.empty()) return Log(shown);
    armNoteRelease();
}

// Wakes when the first gate holding a note opens again.
void SimServer::armNoteRelease() {
    // One wait serves all gates; setting the timer again would cancel the wait in progress.
    if (noteReleaseArmed || !running) return;
    // max() stands for "no gate holds a note", in which case no timer is needed.
    auto next = NoteGate::Clock::time_point::max();
    for (const NoteGate& gate : noteGates) {
        if (gate.HasHeld()) next = std::min(next, gate.NextOpening());
    }
    if (next == NoteGate::Clock::time_point::max()) return;
    noteReleaseArmed = true;
    noteReleaseTimer.expires_at(next);
    noteReleaseTimer.async_wait([this](const std::error_code& error) {
        // Cleared before releaseNotes, whose call to armNoteRelease would otherwise return at once
        // and leave later notes waiting.
        noteReleaseArmed = false;
        if (!error) releaseNotes();
    });
}

void SimServer::releaseNotes() {
    const auto now = NoteGate::Clock::now();
    for (NoteGate& gate : noteGates) {
        // Gates that open later are skipped and get the next wait: with openings 0.4 s and 0.9 s
        // away, the first wake releases one note and arms for the other.
        if (gate.HasHeld() && gate.NextOpening() <= now) Log(gate.Release(now));
    }
    armNoteRelease();
}

void SimServer::EmitEvent(const std::string& eventString, std::uint16_t id, std::uint16_t ttl) {
    // Taken before the hop to the I/O thread, so time spent in its queue does not shift the stamp.
    std::uint64_t timeStamp = SimEventParser::Now();
    asio::dispatch(io, [this, event = SimEvent{eventString, id, ttl}, timeStamp] {
        emitNow(event, timeStamp);
    });
}

void SimServer::emitNow(const SimEvent& event, std::uint64_t timeStamp) {
    auto record = SimEventParser::MakeRecord(event, timeStamp);
    int streams = 0;
    for (auto& weak : liveSessions) {
        if (auto session = weak.lock()) streams += session->SendEvent(record);
    }
    // Called even when no stream was open; streams is then 0.
    if (eventObserver) eventObserver(event, streams);
}

void SimServer::StartDemo(std::chrono::milliseconds period) {
    // Posted because demoPeriod and demoTimer are used on the I/O thread.
    asio::post(io, [this, period] {
        demoPeriod = period;
        doDemo(0);
    });
}

void SimServer::doDemo(std::size_t next) {
    // The wait comes first, so the first event goes out one full period after the start. Setting
    // the expiry also cancels a wait still pending from an earlier StartDemo.
    demoTimer.expires_after(demoPeriod);
    demoTimer.async_wait([this, next](const std::error_code& error) {
        if (error) return;
        emitNow(kDemoEvents[next], SimEventParser::Now());
        // Wraps around: after index 3, (3 + 1) % 4 is 0.
        doDemo((next + 1) % std::size(kDemoEvents));
    });
}

void SimServer::OnCommand(const std::shared_ptr<SimSession>& session, std::uint32_t requestId,
                          const std::string& text) {
    ++commandCount;
    keepCommand(text);
    if (commandObserver) commandObserver(text);
    // The reply holds the session weakly, so a late answer neither keeps a closed connection alive
    // nor fails. It may come from any thread; dispatch brings it to the I/O thread, or runs it
    // directly when already there.
    commandHandler(text, [this, weak = std::weak_ptr<SimSession>(session), requestId](
                             bool ok, const std::string& reply) {
        asio::dispatch(
            io, [this, weak, requestId, ok, reply] { sendReply(weak, requestId, ok, reply); });
    });
}

void SimServer::keepCommand(const std::string& text) {
    std::lock_guard guard(dataLock);
    // Also keeps pop_front below from running on an empty deque, which a limit of 0 would cause.
    if (keptLimit == 0) return;
    if (commands.size() == keptLimit) commands.pop_front();
    commands.push_back({std::chrono::system_clock::now(), text});
}

void SimServer::sendReply(const std::weak_ptr<SimSession>& session, std::uint32_t requestId,
                          bool ok, const std::string& text) {
    if (holdReplies.load()) {
        heldReplies.push_back({session, requestId, ok, text});
        // An atomic copy of the size, since other threads may not touch heldReplies itself.
        heldCount = heldReplies.size();
        return;
    }
    if (auto live = session.lock()) live->SendReply(requestId, ok, text);
}

void SimServer::simulatorAnswer(const std::string& text, const Reply& reply) {
    auto words = SimEventParser::SplitWords(text);
    // Any other command, an empty one included, is echoed as a success.
    if (words.empty() || !IsSimulateEvent(words[0])) return reply(true, "OK: " + text);
    SimEvent event;
    std::string error;
    if (!SimEventParser::ParseEvent(words, 1, event, error))
        return reply(true, "ERROR: " + error + " (usage: -SimulateEvent STRING ID TTL)");
    // The handler runs on the I/O thread, so the event is handed to the sessions directly and
    // before the reply.
    emitNow(event, SimEventParser::Now());
    reply(true, "OK: " + text);
}

void SimServer::SetHoldReplies(bool hold) {
    holdReplies = hold;
    // The flag changes at once, but the held answers go out later on the I/O thread, so an answer
    // arriving in between can overtake them.
    if (!hold && running) asio::post(io, [this] { releaseHeld(); });
}

void SimServer::releaseHeld() {
    // Answers go out in the order they were held; those whose session has ended are dropped.
    for (HeldReply& held : heldReplies) {
        if (auto session = held.session.lock())
            session->SendReply(held.requestId, held.ok, held.text);
    }
    heldReplies.clear();
    heldCount = 0;
}

void SimServer::KeepCommands(std::size_t limit) {
    std::lock_guard guard(dataLock);
    keptLimit = limit;
    while (commands.size() > keptLimit) commands.pop_front();
}

std::vector<ReceivedCommand> SimServer::Commands() const {
    std::lock_guard guard(dataLock);
    // Copied under the lock, so the caller's list does not change as more commands arrive.
    return {commands.begin(), commands.end()};
}

void SimServer::Log(const std::string& line) const {
    // Runs the sink on the calling thread; without a sink the line is dropped.
    if (logSink) logSink(line);
}
