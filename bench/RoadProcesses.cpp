/*
 * Runs the child processes behind the event-road measurement and holds both ends of its simplest
 * form: a one-client server on the loopback address and a minimal client. The server publishes its
 * port through a file, WaitForPort polls for that file, and only then can a client connect. The
 * server answers requests until the event stream is open, then emits one record at a time and
 * times the commands that come back. Its results reach the driver through a second file, complete
 * once the server has exited. A server failure becomes a non-zero exit status, which Wait reports
 * as false.
 */
#include "bench/RoadProcesses.h"

#include "wirelace/FrameCodec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using VymWirelace::FrameCodec;
using VymWirelace::MessageType;

// MSG_NOSIGNAL turns a send to a closed peer into a false result instead of a SIGPIPE that would
// end the process. A partly sent frame counts as a failure too; the rest is not sent again.
bool SendFrame(int socket, MessageType type, std::uint32_t requestId, const std::string& text) {
    const auto frame = FrameCodec::EncodeText(type, requestId, text);
    return ::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
}

// TCP may deliver a frame in pieces, so this gathers them until size bytes are there. A close or
// an error gives false. Size 0 returns true without calling recv, so a frame with an empty payload
// does not block here.
bool ReadExactly(int socket, std::uint8_t* data, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::recv(socket, data + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Does not depend on argv[0], which could be a relative path: the driver changes its working
// directory before it starts any child.
std::string SelfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& output) {
    // Everything that allocates is prepared before the fork. The child of a process with threads
    // may inherit a locked allocator, so it makes only plain system calls before execv.
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const std::string outputPath = output.string();
    // A failed fork leaves pid at -1, so Wait returns false and the destructor does nothing.
    pid = fork();
    if (pid == 0) {
        if (!outputPath.empty()) {
            const int file = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0) _exit(127);
            dup2(file, STDOUT_FILENO);
            dup2(file, STDERR_FILENO);
        }
        execv(arguments[0], arguments.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which could otherwise print the parent's pending output twice.
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // The guard matters beyond skipping work: kill with -1 or 0 would signal a whole set of
    // processes instead of one child.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

bool ChildProcess::Wait() {
    if (pid <= 0) return false;
    int status = 0;
    const bool reaped = waitpid(pid, &status, 0) == pid;
    // The id is given up once waited for, because the system may reuse it and the destructor would
    // then signal a stranger. A second Wait returns false.
    pid = -1;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RoadServerProcess::RoadServerProcess(const std::filesystem::path& portFile,
                                     const std::filesystem::path& latencyFile,
                                     const RoadOptions& options)
    : portFile(portFile),
      latencyFile(latencyFile),
      process({SelfPath(), "serve", portFile.string(), std::to_string(options.events),
               std::to_string(options.gapMilliseconds), latencyFile.string(),
               std::to_string(options.pauseMilliseconds)}) {}

bool RoadServerProcess::WaitForPort() {
    // 50 tries 100 ms apart give the 5 seconds. A file that does not exist yet simply fails to
    // yield a number.
    for (int i = 0; i < 50; ++i) {
        std::ifstream in(portFile);
        unsigned value = 0;
        if (in >> value && value != 0) {
            port = static_cast<unsigned short>(value);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "the measuring server did not start\n");
    return false;
}

bool RoadServerProcess::ReadLatencies(std::vector<double>& micros) const {
    std::ifstream in(latencyFile);
    // Values are appended to what micros already holds, and reading stops at the end or at the
    // first text that is not a number.
    for (double value; in >> value;) micros.push_back(value);
    return !micros.empty();
}

namespace {

// One client connection of the measuring server, read and answered on the
// server's only thread, so that nothing on the server's side of the road is
// handed from thread to thread.
class RoadConnection {
  public:
    explicit RoadConnection(int socket) : socket(socket) {}

    // Waits up to timeout for the next whole frame; false on a timeout, a close
    // or a malformed frame.
    bool Read(VymWirelace::Frame& frame, std::chrono::milliseconds timeout) {
        // The timeout covers the wait for the first byte; the reads after it block until the frame
        // is whole.
        if (!Readable(timeout)) return false;
        std::uint8_t header[FrameCodec::kHeaderSize];
        if (!ReadExactly(socket, header, sizeof header)) return false;
        VymWirelace::FrameHeader decoded;
        std::string error;
        if (!FrameCodec::DecodeHeader(header, decoded, error)) return false;
        frame.type = decoded.type;
        frame.requestId = decoded.requestId;
        frame.payload.resize(decoded.payloadLength);
        return ReadExactly(socket, frame.payload.data(), frame.payload.size());
    }

    // True when a frame (or the close) is waiting within timeout.
    bool Readable(std::chrono::milliseconds timeout) const {
        pollfd readable{socket, POLLIN, 0};
        return ::poll(&readable, 1, static_cast<int>(timeout.count())) > 0;
    }

    // Answers a request the way a server that knows one event object does.
    bool Answer(const VymWirelace::Frame& request) {
        std::vector<std::uint8_t> payload;
        MessageType type = MessageType::Reply;
        const std::string text(request.payload.begin(), request.payload.end());
        switch (request.type) {
            case MessageType::ListObjects:
                type = MessageType::ObjectList;
                FrameCodec::ObjectListPayload({kObject}, {"EventAcqEnt"}, payload);
                break;
            case MessageType::Command:
                payload = FrameCodec::ReplyPayload(true, "OK: " + text);
                break;
            case MessageType::OpenStream:
            case MessageType::CloseStream:
                // Closing the stream, or naming another object, leaves streamOpen false; ServeRoad
                // emits nothing until it has become true.
                streamOpen = request.type == MessageType::OpenStream && text == kObject;
                payload = FrameCodec::ReplyPayload(text == kObject, "");
                break;
            default:
                payload = FrameCodec::ReplyPayload(true, "");
                break;
        }
        return Send(FrameCodec::Encode(type, request.requestId, payload));
    }

    bool EmitEvent() {
        VymDataTypes::EventRec record{};
        // The record carries wall-clock time; the latencies are taken from the steady clock, which
        // clock adjustments do not move.
        record.timeStamp =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
        // ID and name match the last event of the table that the driver sets up; the entries
        // before it are named "Other0", "Other1" and so on.
        record.eventID = 1;
        std::strcpy(record.eventString, "TrialStart");
        std::vector<std::uint8_t> payload;
        FrameCodec::EventBatchPayload(kObject, {&record, 1}, payload);
        return Send(FrameCodec::Encode(MessageType::EventBatch, 0, payload));
    }

    // Answers whatever arrives for the whole of period, sleeping in between;
    // false when a frame could not be read or answered.
    bool AnswerFor(std::chrono::milliseconds period) {
        // The deadline is fixed once, so answering requests does not lengthen the period. The time
        // left is rounded up: with 0.4 ms to go, poll gets 1 ms, where rounding down would end the
        // period early. A period of 0 returns at once and leaves waiting requests to the next
        // Read.
        const auto end = Clock::now() + period;
        VymWirelace::Frame request;
        for (auto left = period; left.count() > 0;
             left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now())) {
            if (!Readable(left)) continue;
            if (!Read(request, std::chrono::seconds(10)) || !Answer(request)) return false;
        }
        return true;
    }

    bool StreamOpen() const { return streamOpen; }

  private:
    // RunFloorClient opens its stream under the same name; the two must agree or no event is
    // emitted.
    static constexpr const char* kObject = "Events";

    bool Send(const std::vector<std::uint8_t>& frame) {
        return ::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }

    int socket;
    bool streamOpen = false;
};

// A socket closed on every return.
struct Socket {
    int handle = -1;
    ~Socket() {
        if (handle >= 0) ::close(handle);
    }
};

}  // namespace

int ServeRoad(int argc, char** argv) {
    if (argc < 6) return 2;
    const std::string portFile = argv[2];
    const int events = std::atoi(argv[3]);
    const auto gap = std::chrono::milliseconds(std::atoi(argv[4]));
    const int pauseMilliseconds = argc > 6 ? std::atoi(argv[6]) : -1;
    std::FILE* out = std::fopen(argv[5], "w");
    if (!out) return 1;
    constexpr auto kPatience = std::chrono::seconds(10);

    Socket listener{::socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the system picks a free one and getsockname reads it
    // back.
    if (::bind(listener.handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.handle, 1) != 0 ||
        ::getsockname(listener.handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    {
        // The temporary stream is closed at the end of this statement, before the rename, so
        // WaitForPort sees either no file or a whole number. The socket is already listening by
        // then, so a client may connect as soon as it has the port.
        std::ofstream(portFile + ".tmp") << ntohs(address.sin_port) << "\n";
        std::filesystem::rename(portFile + ".tmp", portFile);
    }
    pollfd waiting{listener.handle, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0) return 1;
    Socket client{::accept(listener.handle, nullptr, nullptr)};
    if (client.handle < 0) return 1;
    int one = 1;
    // Without this, a small frame could be held back until earlier data is acknowledged, and that
    // wait would be counted as latency.
    setsockopt(client.handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    RoadConnection connection(client.handle);
    VymWirelace::Frame frame;
    while (!connection.StreamOpen()) {
        if (!connection.Read(frame, kPatience) || !connection.Answer(frame)) return 1;
    }
    for (int i = 0; i < events; ++i) {
        // The gap: requests meanwhile are answered; nothing spins.
        if (!connection.AnswerFor(gap)) return 1;
        // The road counts from the record; a pause from the reply to the first command.
        auto start = Clock::now();
        if (!connection.EmitEvent()) return 1;
        for (bool firstCommand = true;;) {
            if (!connection.Read(frame, kPatience)) {
                std::fprintf(stderr, "event %d was not answered\n", i);
                return 1;
            }
            // Taken before the answer is sent, so the cost of answering stays out of the result.
            const auto received = Clock::now();
            if (!connection.Answer(frame)) return 1;
            if (frame.type != MessageType::Command) continue;
            // With a pause, 0 included, the first command only restarts the clock, after its reply
            // has gone out; the second is measured. Without one, the first command is measured
            // from the record.
            if (pauseMilliseconds >= 0 && std::exchange(firstCommand, false)) {
                start = Clock::now();
                continue;
            }
            // With a pause of 50, a command B arriving 50.08 ms after the reply to A is written as
            // 80.0. One arriving early gives a negative number. For -1 nothing is subtracted.
            const auto measured =
                received - start - std::chrono::milliseconds(std::max(0, pauseMilliseconds));
            std::fprintf(out, "%.1f\n",
                         std::chrono::duration<double, std::micro>(measured).count());
            break;
        }
    }
    // Writes out the lines still buffered; the driver reads them after this process has ended.
    std::fclose(out);
    // Let the last run finish its exchange before the connection goes.
    connection.AnswerFor(std::chrono::milliseconds(200));
    return 0;
}

// The least a client of the protocol can do: greet, open "Events", and answer
// every event batch at once with one command. With a pause it answers with
// "-Mark A", waits for its reply, sleeps for the pause (not at all for 0) and
// sends "-Mark B".
int RunFloorClient(int argc, char** argv) {
    if (argc < 3) return 2;
    const int pauseMilliseconds = argc > 3 ? std::atoi(argv[3]) : -1;
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint32_t requestId = 1;
    // Both requests go out without waiting; their replies reach the loop below while awaitingReply
    // is false and are passed over.
    SendFrame(socket, MessageType::Hello, requestId++, "floor");
    SendFrame(socket, MessageType::OpenStream, requestId++, "Events");
    std::vector<std::uint8_t> payload;
    bool awaitingReply = false;  // to "-Mark A"
    for (;;) {
        std::uint8_t header[FrameCodec::kHeaderSize];
        // The server closing the connection is the normal end of this loop.
        if (!ReadExactly(socket, header, sizeof header)) break;
        VymWirelace::FrameHeader decoded;
        std::string error;
        if (!FrameCodec::DecodeHeader(header, decoded, error)) break;
        payload.resize(decoded.payloadLength);
        if (!ReadExactly(socket, payload.data(), payload.size())) break;
        // The server replies to the opening requests before it emits the first event, so the first
        // reply after "-Mark A" belongs to it. The reply to "-Mark B" finds the flag cleared and
        // triggers nothing.
        if (decoded.type == MessageType::Reply && awaitingReply) {
            awaitingReply = false;
            if (pauseMilliseconds > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMilliseconds));
            SendFrame(socket, MessageType::Command, requestId++, "-Mark B");
        }
        if (decoded.type != MessageType::EventBatch) continue;
        if (pauseMilliseconds < 0) {
            SendFrame(socket, MessageType::Command, requestId++, "-Mark ");
            continue;
        }
        SendFrame(socket, MessageType::Command, requestId++, "-Mark A");
        awaitingReply = true;
    }
    ::close(socket);
    return 0;
}
