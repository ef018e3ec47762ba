/*
 * Makes one HTTP request over a fresh loopback socket and splits the reply into status and body;
 * the other functions obtain port numbers by binding to port 0 and asking the kernel which one it
 * chose. Failures are told by value: a status of 0 or a port of 0. Sockets are owned by objects,
 * so the early returns close them too.
 */
#include "tests/support/HttpGet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

class Socket {
  public:
    Socket() : handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (handle >= 0) ::close(handle);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Handle() const { return handle; }

  private:
    int handle;
};

}  // namespace

HttpAnswer HttpGet(int port, const std::string& target, const std::string& method,
                   std::chrono::milliseconds limit) {
    HttpAnswer answer;
    Socket connection;
    const sockaddr_in address = Loopback(port);
    if (connection.Handle() < 0 ||
        ::connect(connection.Handle(), reinterpret_cast<const sockaddr*>(&address),
                  sizeof(address)) != 0)
        return answer;
    // HTTP/1.0 without keep-alive has the server close the connection after its answer, which is
    // how the loop below knows the reply is complete.
    const std::string request =
        method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error here instead of a SIGPIPE
    // that would end the test process.
    if (::send(connection.Handle(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return answer;
    // One deadline for the whole reply, so a server that trickles bytes cannot extend the wait
    // with each piece.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string reply;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd watch{connection.Handle(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0)
            return answer;
        char buffer[16384];
        const ssize_t got = ::recv(connection.Handle(), buffer, sizeof(buffer), 0);
        if (got < 0) return answer;
        if (got == 0) break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    // "HTTP/1.x NNN ...", the headers, a blank line, the body.
    const size_t headersEnd = reply.find("\r\n\r\n");
    if (reply.compare(0, 5, "HTTP/") != 0 || headersEnd == std::string::npos) return answer;
    // In "HTTP/1.0 200 OK" the space is at 8, so atoi starts at 9 and stops after 200. With no
    // space at all, npos + 1 wraps to 0 and atoi gives 0 for the leading "HTTP/".
    answer.status = std::atoi(reply.c_str() + reply.find(' ') + 1);
    answer.body = reply.substr(headersEnd + 4);
    return answer;
}

// The probe socket is closed on return, so another process may take the port before the caller
// uses it. HeldLoopbackPort keeps its socket open instead.
int FreeLoopbackPort() {
    Socket probe;
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof(address);
    if (::bind(probe.Handle(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(probe.Handle(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

HeldLoopbackPort::HeldLoopbackPort() : handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof(address);
    // Each step needs the one before it, and port stays 0 if any fails; the destructor still
    // closes a handle that was opened.
    if (handle < 0 || ::bind(handle, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(handle, 1) != 0 ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    port = ntohs(address.sin_port);
}

HeldLoopbackPort::~HeldLoopbackPort() {
    if (handle >= 0) ::close(handle);
}
