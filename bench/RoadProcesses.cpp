#include "bench/RoadProcesses.h"

#include "simulator/SimServer.h"
#include "wirelace/FrameCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using VymWirelace::FrameCodec;
using VymWirelace::MessageType;

bool SendFrame(int socket, MessageType type, std::uint32_t requestId, const std::string& text) {
    const auto frame = FrameCodec::EncodeText(type, requestId, text);
    return ::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
}

bool ReadExactly(int socket, std::uint8_t* data, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::recv(socket, data + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string SelfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        execv(arguments[0], arguments.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

bool ChildProcess::Wait() {
    if (pid <= 0) return false;
    int status = 0;
    const bool reaped = waitpid(pid, &status, 0) == pid;
    pid = -1;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RoadServerProcess::RoadServerProcess(const std::filesystem::path& portFile,
                                     const std::filesystem::path& latencyFile,
                                     const RoadOptions& options)
    : portFile(portFile),
      latencyFile(latencyFile),
      process({SelfPath(), "serve", portFile.string(), std::to_string(options.events),
               std::to_string(options.gapMilliseconds), latencyFile.string()}) {}

bool RoadServerProcess::WaitForPort() {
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
    for (double value; in >> value;) micros.push_back(value);
    return !micros.empty();
}

int ServeRoad(int argc, char** argv) {
    if (argc < 6) return 2;
    const std::string portFile = argv[2];
    const int events = std::atoi(argv[3]);
    const int gap = std::atoi(argv[4]);
    std::FILE* out = std::fopen(argv[5], "w");
    if (!out) return 1;

    std::mutex lock;
    std::condition_variable answered;
    int commands = 0;                // guarded by lock
    Clock::time_point firstCommand;  // guarded by lock
    SimServer server;
    server.SetCommandObserver([&](const std::string&) {
        std::lock_guard guard(lock);
        if (commands++ == 0) firstCommand = Clock::now();
        answered.notify_one();
    });
    std::string error;
    if (!server.Start("127.0.0.1", 0, error)) return 1;
    {
        std::ofstream(portFile + ".tmp") << server.Port() << "\n";
        std::filesystem::rename(portFile + ".tmp", portFile);
    }
    for (int i = 0; i < 1000 && server.OpenStreamCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server.OpenStreamCount() == 0) return 1;
    for (int i = 0; i < events; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        {
            std::lock_guard guard(lock);
            commands = 0;
        }
        const auto emitted = Clock::now();
        server.EmitEvent("TrialStart", 1, 0);
        std::unique_lock guard(lock);
        if (!answered.wait_for(guard, std::chrono::seconds(10), [&] { return commands > 0; })) {
            std::fprintf(stderr, "event %d was not answered\n", i);
            return 1;
        }
        std::fprintf(out, "%.1f\n",
                     std::chrono::duration<double, std::micro>(firstCommand - emitted).count());
    }
    std::fclose(out);
    // Let the last run finish its exchange before the connection goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}

// The least a client of the protocol can do: greet, open "Events", and answer
// every event batch at once with one command.
int RunFloorClient(int argc, char** argv) {
    if (argc < 3) return 2;
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint32_t requestId = 1;
    SendFrame(socket, MessageType::Hello, requestId++, "floor");
    SendFrame(socket, MessageType::OpenStream, requestId++, "Events");
    std::vector<std::uint8_t> payload;
    for (;;) {
        std::uint8_t header[FrameCodec::kHeaderSize];
        if (!ReadExactly(socket, header, sizeof header)) break;
        VymWirelace::FrameHeader decoded;
        std::string error;
        if (!FrameCodec::DecodeHeader(header, decoded, error)) break;
        payload.resize(decoded.payloadLength);
        if (!ReadExactly(socket, payload.data(), payload.size())) break;
        if (decoded.type == MessageType::EventBatch)
            SendFrame(socket, MessageType::Command, requestId++, "-Mark ");
    }
    ::close(socket);
    return 0;
}
