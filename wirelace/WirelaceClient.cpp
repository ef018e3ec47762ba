// Our implementation of the acquisition client library over TCP (docs/protocol.md).
//
// Connection states (one ClientConnection object per attempt) and their timeouts:
//
//   Disconnected --ConnectToServer--> Connecting --TCP up--> Greeting --Hello answered--> Connected
//        ^                            |  resolve + connect + greeting share one connect timeout  |
//        |                            +--- error / timeout -------------> Closed <---------------+
//        +--- DisconnectFromServer, a new ConnectToServer, the destructor,      peer close, read or
//             or any failure: the connection closes and stays closed            write error, bad
//             frame
//
//   Connected: every request (application name, discovery, open, close, command)
//   waits for its own reply, matched by request id, up to the reply timeout; a
//   timeout fails that call only. Closing fails every waiting call at once.
//
// Threads: the I/O thread resolves, connects and reads, and calls the event
// callback with each batch as soon as it is read: a record reaches the callback
// without a hand-over to another thread. Each caller of a request writes its own
// frame and waits for the reply, which the I/O thread reads; commands begun as a
// chain are the exception: the I/O thread writes each one after the first the
// moment it has read the reply before it. A request made from
// inside the callback reads the socket itself (see ClientConnection), so the
// callback may send commands too. The callback runs with deliveryLock held;
// CloseStream and DisconnectFromServer first stop delivery for the stream (or
// connection) and then take and release deliveryLock, so once they return the
// callback is not running and will not run for it again. Called from inside the
// callback they skip that wait (the caller is the callback), which keeps them
// free of deadlock; the callback then simply is not called again. The one thing
// a callback must not do is destroy the client (that joins the I/O thread).
// A callback slower than the records arrive holds back the reading: the records
// wait in the socket, and the server decides how much it lets wait.
#include "client/WirelaceClient.h"

#include "text/PeerText.h"
#include "text/Utf8.h"
#include "wirelace/ClientConnection.h"
#include "wirelace/ClientLog.h"
#include "wirelace/ServerName.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <set>
#include <thread>
#include <unordered_set>

namespace VymWirelace {

namespace {

constexpr const char* kClientVersion = "WirelaceClient 1.0 (protocol 1)";

std::string Text(const wchar_t* text) {
    return text ? ToUtf8(text) : std::string();
}

}  // namespace

class WirelaceClient::Impl {
  public:
    Impl();
    ~Impl();

    // Admits a public call unless the client is being destroyed; the destructor
    // waits until every admitted call has left.
    class Call {
      public:
        explicit Call(Impl& impl);
        ~Call();
        explicit operator bool() const { return admitted; }

      private:
        Impl& impl;
        bool admitted;
    };

    std::shared_ptr<ClientConnection> Current();
    std::shared_ptr<ClientConnection> ConnectedOrLog(const char* operation);
    bool Connect(const std::string& name, bool wait);
    void Disconnect(const std::string& reason);
    bool Request(const char* operation, MessageType type, const std::string& text,
                 ReplyMessage& reply);
    // I/O thread: hands a batch to the callback if its stream is still wanted.
    void Deliver(EventBatch&& batch);
    // A connection closed; reported as lost unless the application had let it go.
    void ConnectionClosed(std::uint64_t connectionId, const std::string& reason);
    void WaitForDeliveryToStop();
    void* Allocate(std::size_t size);
    wchar_t* CopyText(const std::string& utf8);
    bool Release(void* buffer);

    ClientLog log;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::atomic<int> connectTimeoutMs{3000};
    std::mutex accessTokenLock;
    std::string accessToken;  // guarded by accessTokenLock
    std::atomic<int> replyTimeoutMs{5000};

    std::mutex callsLock;
    std::condition_variable callsDone;
    int activeCalls = 0;   // guarded by callsLock
    bool closing = false;  // guarded by callsLock

    std::mutex connectionLock;
    std::shared_ptr<ClientConnection> current;  // guarded by connectionLock
    std::uint64_t nextConnectionId = 1;         // guarded by connectionLock

    std::mutex streamsLock;
    EventCallbackFunction callback = nullptr;       // guarded by streamsLock
    void* callbackContext = nullptr;                // guarded by streamsLock
    EventsMissedFunction missedCallback = nullptr;  // guarded by streamsLock
    void* missedContext = nullptr;                  // guarded by streamsLock
    std::set<std::string> openStreams;              // guarded by streamsLock
    std::uint64_t deliveringConnection = 0;         // guarded by streamsLock

    std::mutex deliveryLock;  // held while the callback runs

    std::mutex lostLock;                            // held while the connection-lost callback runs
    ConnectionLostFunction lostCallback = nullptr;  // guarded by lostLock
    void* lostContext = nullptr;                    // guarded by lostLock

    mutable std::mutex buffersLock;
    std::unordered_set<void*> buffers;  // guarded by buffersLock

    std::thread ioThread;
};

WirelaceClient::Impl::Call::Call(Impl& impl) : impl(impl) {
    std::lock_guard guard(impl.callsLock);
    admitted = !impl.closing;
    if (admitted) ++impl.activeCalls;
}

WirelaceClient::Impl::Call::~Call() {
    if (!admitted) return;
    std::lock_guard guard(impl.callsLock);
    if (--impl.activeCalls == 0) impl.callsDone.notify_all();
}

WirelaceClient::Impl::Impl() : work(asio::make_work_guard(io)) {
    ioThread = std::thread([this] { io.run(); });
}

WirelaceClient::Impl::~Impl() {
    {
        std::lock_guard guard(callsLock);
        closing = true;
    }
    Disconnect("Client destroyed; connection closed");
    {
        // Calls in flight fail fast now that the connection is closed.
        std::unique_lock guard(callsLock);
        callsDone.wait(guard, [this] { return activeCalls == 0; });
    }
    Disconnect("Client destroyed; connection closed");  // one a late ConnectToServer made
    work.reset();
    io.stop();
    ioThread.join();
    current.reset();
    std::lock_guard guard(buffersLock);
    for (void* buffer : buffers) std::free(buffer);
}

std::shared_ptr<ClientConnection> WirelaceClient::Impl::Current() {
    std::lock_guard guard(connectionLock);
    return current;
}

std::shared_ptr<ClientConnection> WirelaceClient::Impl::ConnectedOrLog(const char* operation) {
    auto connection = Current();
    if (connection && connection->IsConnected()) return connection;
    log.Write(LogSeverity::Error, fmt::format("{}() - not connected to a server", operation));
    return nullptr;
}

bool WirelaceClient::Impl::Connect(const std::string& name, bool wait) {
    std::string host, port;
    if (!SplitServerName(name, host, port)) {
        log.Write(LogSeverity::Error,
                  fmt::format("ConnectToServer() - invalid server name \"{}\" (expected host or "
                              "host:port)",
                              name));
        return false;
    }
    Disconnect("Connection replaced by a new ConnectToServer");
    std::shared_ptr<ClientConnection> connection;
    {
        std::lock_guard guard(connectionLock);
        std::uint64_t id = nextConnectionId++;
        connection = std::make_shared<ClientConnection>(
            io, log, [this](EventBatch&& batch) { Deliver(std::move(batch)); },
            [this, id](const std::string& reason) { ConnectionClosed(id, reason); }, id);
        current = connection;
    }
    {
        std::lock_guard guard(streamsLock);
        deliveringConnection = connection->Id();
    }
    auto outcome = std::make_shared<std::promise<bool>>();
    auto connected = outcome->get_future();
    std::chrono::milliseconds timeout(connectTimeoutMs.load());
    log.Write(LogSeverity::Notice, fmt::format("Connecting to {}:{}", host, port));
    std::string greeting;
    {
        std::lock_guard guard(accessTokenLock);
        greeting = FrameCodec::HelloPayload(kClientVersion, accessToken);
    }
    // A frame that has begun may wait for its next bytes as long as a reply may.
    connection->Start(host, port, timeout, std::chrono::milliseconds(replyTimeoutMs.load()),
                      greeting, [outcome](bool ok) { outcome->set_value(ok); });
    if (!wait) return true;
    // The connection's own timer decides; this bound only guards against a stuck resolver.
    if (connected.wait_for(timeout + std::chrono::seconds(1)) != std::future_status::ready) {
        connection->Close(
            fmt::format("ConnectToServer() - no outcome for {}:{} in time", host, port),
            LogSeverity::Error);
    }
    return connected.get();
}

void WirelaceClient::Impl::Disconnect(const std::string& reason) {
    std::shared_ptr<ClientConnection> connection;
    {
        std::lock_guard guard(connectionLock);
        connection.swap(current);
    }
    if (connection)
        connection->Close(fmt::format("{} ({})", reason, connection->Peer()), LogSeverity::Notice);
    {
        std::lock_guard guard(streamsLock);
        openStreams.clear();
        deliveringConnection = 0;
    }
    WaitForDeliveryToStop();
}

bool WirelaceClient::Impl::Request(const char* operation, MessageType type, const std::string& text,
                                   ReplyMessage& reply) {
    auto connection = ConnectedOrLog(operation);
    if (!connection) return false;
    return connection->Request(type, text, std::chrono::milliseconds(replyTimeoutMs.load()), reply);
}

void WirelaceClient::Impl::ConnectionClosed(std::uint64_t connectionId, const std::string& reason) {
    {
        std::lock_guard guard(connectionLock);
        if (!current || current->Id() != connectionId) return;  // the application closed it
    }
    std::lock_guard calling(lostLock);
    if (!lostCallback) return;
    const std::wstring text = FromUtf8(reason);
    lostCallback(lostContext, text.c_str());
}

void WirelaceClient::Impl::Deliver(EventBatch&& batch) {
    std::lock_guard delivering(deliveryLock);
    EventCallbackFunction function;
    void* context;
    if (batch.missed != 0) {
        EventsMissedFunction missed;
        {
            std::lock_guard guard(streamsLock);
            if (batch.connectionId != deliveringConnection || openStreams.empty()) return;
            missed = missedCallback;
            context = missedContext;
        }
        if (missed) missed(context, batch.missed);
        return;
    }
    {
        std::lock_guard guard(streamsLock);
        if (batch.connectionId != deliveringConnection || !openStreams.contains(batch.objectName))
            return;
        function = callback;
        context = callbackContext;
    }
    if (!function) return;
    const std::wstring name = FromUtf8(batch.objectName);
    auto* records =
        reinterpret_cast<VymDataTypes::EventRec*>(batch.payload.data() + batch.recordsOffset);
    function(context, records, batch.count, name.c_str());
}

void WirelaceClient::Impl::WaitForDeliveryToStop() {
    if (io.get_executor().running_in_this_thread()) return;  // called by the callback
    std::lock_guard barrier(deliveryLock);
}

void* WirelaceClient::Impl::Allocate(std::size_t size) {
    void* buffer = std::malloc(std::max<std::size_t>(size, 1));
    if (!buffer) return nullptr;
    std::lock_guard guard(buffersLock);
    buffers.insert(buffer);
    return buffer;
}

wchar_t* WirelaceClient::Impl::CopyText(const std::string& utf8) {
    std::wstring text = FromUtf8(utf8);
    auto* copy = static_cast<wchar_t*>(Allocate((text.size() + 1) * sizeof(wchar_t)));
    if (copy) std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool WirelaceClient::Impl::Release(void* buffer) {
    {
        std::lock_guard guard(buffersLock);
        if (buffers.erase(buffer) == 0) return false;
    }
    std::free(buffer);
    return true;
}

WirelaceClient::WirelaceClient() : impl(std::make_unique<Impl>()) {}

WirelaceClient::~WirelaceClient() = default;

void WirelaceClient::SetCallbackFunctionEV(EventCallbackFunction callback, void* context) {
    std::lock_guard guard(impl->streamsLock);
    impl->callback = callback;
    impl->callbackContext = context;
}

void WirelaceClient::SetEventsMissedCallback(EventsMissedFunction callback, void* context) {
    std::lock_guard guard(impl->streamsLock);
    impl->missedCallback = callback;
    impl->missedContext = context;
}

void WirelaceClient::SetConnectionLostCallback(ConnectionLostFunction callback, void* context) {
    std::lock_guard guard(impl->lostLock);
    impl->lostCallback = callback;
    impl->lostContext = context;
}

bool WirelaceClient::SetLogFileName(const wchar_t* fileName) {
    Impl::Call call(*impl);
    if (!call || !fileName || !*fileName) return false;
    if (!impl->log.Open(fileName)) return false;
    impl->log.Write(LogSeverity::Notice, fmt::format("{} log opened", kClientVersion));
    return true;
}

bool WirelaceClient::ConnectToServer(const wchar_t* serverName, bool waitForConnection) {
    Impl::Call call(*impl);
    if (!call) return false;
    return impl->Connect(Text(serverName), waitForConnection);
}

bool WirelaceClient::SetApplicationName(const wchar_t* applicationName) {
    Impl::Call call(*impl);
    ReplyMessage reply;
    if (!call || !impl->Request("SetApplicationName", MessageType::SetApplicationName,
                                Text(applicationName), reply))
        return false;
    if (!reply.ok) {
        impl->log.Write(LogSeverity::Error, fmt::format("SetApplicationName() - refused: {}",
                                                        ShownPeerText(reply.text)));
    }
    return reply.ok;
}

bool WirelaceClient::GetDASObjectsAndTypesInternal(wchar_t*** objectNames, wchar_t*** objectTypes,
                                                   int* count) {
    Impl::Call call(*impl);
    if (!call || !objectNames || !objectTypes || !count) return false;
    *objectNames = nullptr;
    *objectTypes = nullptr;
    *count = -1;
    ReplyMessage reply;
    if (!impl->Request("GetDASObjectsAndTypes", MessageType::ListObjects, "", reply)) return false;
    if (reply.type != MessageType::ObjectList) {
        impl->log.Write(LogSeverity::Error,
                        fmt::format("GetDASObjectsAndTypes() - the server answered with {} \"{}\"",
                                    FrameCodec::TypeName(reply.type), ShownPeerText(reply.text)));
        return false;
    }
    std::size_t size = reply.names.size();
    auto* names = static_cast<wchar_t**>(impl->Allocate(size * sizeof(wchar_t*)));
    auto* types = static_cast<wchar_t**>(impl->Allocate(size * sizeof(wchar_t*)));
    for (std::size_t i = 0; i < size && names && types; ++i) {
        names[i] = impl->CopyText(reply.names[i]);
        types[i] = impl->CopyText(reply.types[i]);
    }
    *objectNames = names;
    *objectTypes = types;
    *count = static_cast<int>(size);
    return true;
}

bool WirelaceClient::OpenStream(const wchar_t* objectName) {
    Impl::Call call(*impl);
    std::string name = Text(objectName);
    if (!call) return false;
    if (name.empty()) {
        impl->log.Write(LogSeverity::Error, "OpenStream() - no object name given");
        return false;
    }
    bool wasOpen;
    {
        // Listed before asking, so records that follow the server's yes are not lost.
        std::lock_guard guard(impl->streamsLock);
        wasOpen = !impl->openStreams.insert(name).second;
    }
    ReplyMessage reply;
    bool opened = impl->Request("OpenStream", MessageType::OpenStream, name, reply) && reply.ok;
    if (opened) {
        impl->log.Write(LogSeverity::Notice, fmt::format("Event stream of {} opened", name));
        return true;
    }
    if (!reply.text.empty()) {
        impl->log.Write(LogSeverity::Error, fmt::format("OpenStream() - {} refused: {}", name,
                                                        ShownPeerText(reply.text)));
    }
    if (!wasOpen) {
        std::lock_guard guard(impl->streamsLock);
        impl->openStreams.erase(name);
    }
    return false;
}

bool WirelaceClient::CloseStream(const wchar_t* objectName) {
    Impl::Call call(*impl);
    std::string name = Text(objectName);
    if (!call) return false;
    {
        std::lock_guard guard(impl->streamsLock);
        impl->openStreams.erase(name);
    }
    impl->WaitForDeliveryToStop();
    ReplyMessage reply;
    if (!impl->Request("CloseStream", MessageType::CloseStream, name, reply)) return false;
    if (!reply.ok) {
        impl->log.Write(LogSeverity::Error, fmt::format("CloseStream() - {} refused: {}", name,
                                                        ShownPeerText(reply.text)));
        return false;
    }
    impl->log.Write(LogSeverity::Notice, fmt::format("Event stream of {} closed", name));
    return true;
}

struct CommandInFlight::State {
    std::shared_ptr<ClientConnection> connection;
    PendingRequest request;

    ~State() {
        if (connection) connection->AbandonRequest(request);
    }
};

CommandInFlight::CommandInFlight() = default;
CommandInFlight::~CommandInFlight() = default;
CommandInFlight::CommandInFlight(CommandInFlight&& other) noexcept = default;
CommandInFlight& CommandInFlight::operator=(CommandInFlight&& other) noexcept = default;

bool CommandInFlight::IsPending() const {
    return state && ClientConnection::FollowOnSent(state->request);
}

std::chrono::steady_clock::time_point CommandInFlight::SentTime() const {
    if (!state) return {};
    const PendingRequest& request = state->request;
    return request.followOn ? request.followOn->sentAt : request.sentAt;
}

bool WirelaceClient::SendCommandInternal(const wchar_t* command, wchar_t** reply) {
    if (!reply) return false;
    *reply = nullptr;
    CommandInFlight inFlight;
    if (!BeginCommandInternal(command, inFlight)) return false;
    return FinishCommandInternal(inFlight, reply);
}

bool WirelaceClient::BeginCommandInternal(const wchar_t* command, CommandInFlight& inFlight,
                                          WriteWait wait) {
    inFlight.state.reset();
    Impl::Call call(*impl);
    if (!call || !command) return false;
    auto connection = impl->Current();
    if (!connection || !connection->IsConnected()) return false;  // at once, without a log line
    auto state = std::make_unique<CommandInFlight::State>();
    std::chrono::milliseconds timeout(impl->replyTimeoutMs.load());
    if (!connection->BeginRequest(MessageType::Command, Text(command), timeout, state->request,
                                  wait))
        return false;
    state->connection = std::move(connection);
    inFlight.state = std::move(state);
    return true;
}

bool WirelaceClient::BeginCommandsInternal(const wchar_t* const* commands, int count,
                                           const std::shared_ptr<const std::atomic<bool>>& proceed,
                                           CommandInFlight* inFlight, WriteWait wait) {
    if (!PrepareCommandsInternal(commands, count, proceed, inFlight)) return false;
    if (WritePreparedCommandInternal(inFlight[0], wait)) return true;
    for (int i = 0; i < count; ++i) inFlight[i].state.reset();
    return false;
}

bool WirelaceClient::PrepareCommandsInternal(
    const wchar_t* const* commands, int count,
    const std::shared_ptr<const std::atomic<bool>>& proceed, CommandInFlight* inFlight) {
    for (int i = 0; inFlight && i < count; ++i) inFlight[i].state.reset();
    Impl::Call call(*impl);
    if (!call || !commands || !inFlight || count < 1) return false;
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (!commands[i]) {
            if (i == 0) return false;
            break;
        }
        texts.push_back(Text(commands[i]));
    }
    auto connection = impl->Current();
    if (!connection || !connection->IsConnected()) return false;  // at once, without a log line
    std::vector<PendingRequest> requests;
    std::chrono::milliseconds timeout(impl->replyTimeoutMs.load());
    if (!connection->PrepareRequests(MessageType::Command, texts, timeout, proceed, requests))
        return false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].requestId == 0) break;
        auto state = std::make_unique<CommandInFlight::State>();
        state->connection = connection;
        state->request = std::move(requests[i]);
        inFlight[i].state = std::move(state);
    }
    return true;
}

bool WirelaceClient::WritePreparedCommandInternal(CommandInFlight& first, WriteWait wait) {
    Impl::Call call(*impl);
    if (!call || !first.state) return false;
    if (first.state->connection->SendPreparedRequest(first.state->request, wait)) return true;
    first.state.reset();
    return false;
}

bool WirelaceClient::FinishCommandInternal(CommandInFlight& inFlight, wchar_t** reply) {
    int status = 0;
    return FinishCommandInternal(inFlight, reply, &status);
}

bool WirelaceClient::FinishCommandInternal(CommandInFlight& inFlight, wchar_t** reply,
                                           int* status) {
    if (reply) *reply = nullptr;
    Impl::Call call(*impl);
    if (!call || !reply || !inFlight.IsPending()) return false;
    ReplyMessage answer;
    const bool replied = inFlight.state->connection->FinishRequest(inFlight.state->request, answer);
    inFlight.state.reset();
    if (!replied) return false;
    if (answer.type != MessageType::Reply) {
        impl->log.Write(LogSeverity::Error,
                        "SendCommand() - the server answered with an object list");
        return false;
    }
    *reply = impl->CopyText(answer.text);
    if (*reply) inFlight.replyReceivedTime = answer.receivedTime;
    if (status) *status = answer.ok ? 0 : 1;
    return *reply != nullptr;
}

void WirelaceClient::ReadPendingReplies() {
    if (!impl->io.get_executor().running_in_this_thread()) return;
    if (auto connection = impl->Current()) connection->ReadAvailable();
}

bool WirelaceClient::DisconnectFromServer() {
    Impl::Call call(*impl);
    if (!call) return false;
    impl->Disconnect("Disconnected by the application");
    return true;
}

bool WirelaceClient::IsConnected() const {
    auto connection = impl->Current();
    return connection && connection->IsConnected();
}

bool WirelaceClient::GetClientVersionInternal(wchar_t** version) {
    Impl::Call call(*impl);
    if (!call || !version) return false;
    *version = impl->CopyText(kClientVersion);
    return *version != nullptr;
}

void WirelaceClient::FreeArray(void* buffer) {
    if (!buffer) return;
    if (!impl->Release(buffer)) {
        impl->log.Write(LogSeverity::Error,
                        "FreeArray() - the buffer was not handed out by this client; ignored");
    }
}

int WirelaceClient::OutstandingBuffers() const {
    std::lock_guard guard(impl->buffersLock);
    return static_cast<int>(impl->buffers.size());
}

void WirelaceClient::SetTimeouts(int connectMilliseconds, int replyMilliseconds) {
    impl->connectTimeoutMs = std::max(connectMilliseconds, 1);
    impl->replyTimeoutMs = std::max(replyMilliseconds, 1);
}

void WirelaceClient::SetAccessToken(const std::string& token) {
    std::lock_guard guard(impl->accessTokenLock);
    impl->accessToken = token;
}

}  // namespace VymWirelace
