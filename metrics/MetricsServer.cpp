#include "metrics/MetricsServer.h"

#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "text/SystemError.h"
#include "text/Utf8.h"

#include <prometheus/exposer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

namespace {

// The socket address of address (a host MetricsAddress::Parse accepted).
sockaddr_in SocketAddress(const MetricsAddress& address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<std::uint16_t>(address.port));
    inet_pton(AF_INET, address.host.c_str(), &socketAddress.sin_addr);
    return socketAddress;
}

// Tries to bind a socket to address (as the exposer will, with SO_REUSEADDR) and
// lets it go: the exposer's own failure says only that it failed, this says why.
// 0, or the system's error number.
int TryBind(const MetricsAddress& address) {
    const sockaddr_in socketAddress = SocketAddress(address);
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return errno;
    const int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const int result = ::bind(handle, reinterpret_cast<const sockaddr*>(&socketAddress),
                              sizeof(socketAddress)) == 0
                           ? 0
                           : errno;
    ::close(handle);
    return result;
}

}  // namespace

MetricsServer::MetricsServer(const RunStatistics& statistics, const ServerConnection& connection)
    : collector(std::make_shared<RigCollector>(statistics, connection, labels)) {}

MetricsServer::~MetricsServer() {
    if (!exposer) return;
    // The exposer's listening thread sees that it must stop only when its wait for
    // a connection ends, which takes up to a second; a connection ends it at once.
    // So a knock every few milliseconds while the exposer goes (a knock that comes
    // before the stop is taken as a connection that closes without a request).
    MetricsAddress knockAt = listening;
    if (knockAt.host == "0.0.0.0") knockAt.host = "127.0.0.1";
    std::atomic<bool> gone{false};
    std::thread knocker([&] {
        const sockaddr_in address = SocketAddress(knockAt);
        while (!gone.load()) {
            const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (handle >= 0) {
                ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
                ::close(handle);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    exposer.reset();
    gone = true;
    knocker.join();
}

int MetricsServer::Start(const MetricsAddress& address, std::string& error) {
    const int bindError = address.port == 0 ? 0 : TryBind(address);
    if (bindError == 0) {
        try {
            // Two threads: a scrape never waits for another, and no more are kept.
            exposer = std::make_unique<prometheus::Exposer>(address.Text(), 2);
            // "$": /metrics alone, not every path that begins with it.
            exposer->RegisterCollectable(collector, "/metrics$");
            const std::vector<int> ports = exposer->GetListeningPorts();
            listening = address;
            listening.port = ports.empty() ? address.port : ports.front();
        } catch (const std::exception&) {
            exposer.reset();
        }
    }
    if (!exposer) {
        error = "cannot listen on " + address.Text() +
                (bindError ? ": " + SystemErrorText(bindError) : std::string());
        LogFile::WriteToLog(LOG_ERROR,
                            ComposeMessage(L"MetricsServer::Start() - Error, %s", FromUtf8(error)));
        return -1;
    }
    LogFile::WriteToLog(LOG_NOTICE,
                        ComposeMessage(L"MetricsServer::Start() - Metrics are served at "
                                       L"http://%s/metrics",
                                       FromUtf8(listening.Text())));
    return 0;
}
