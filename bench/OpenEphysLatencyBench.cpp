// The Open Ephys road's latency: a TTL event published by the Open Ephys double
// (tests/open_ephys_double.py) to the first command received at its Network
// Events socket, through zelvane-bridge --open-ephys and zelvane-run, each a
// process of its own as a lab runs them. Beside it, in the same run and against
// the same double, the floor: a client of a few lines of libzmq that subscribes
// to the events and sends the request itself on every one. The double stamps both
// ends (the publish as the message leaves, the command as it arrives), so both
// roads are measured by the same clock in the same way. One event in flight at a
// time, GAP_MS between an event's command and the next event; the floor's events
// are half before Zelvane's and half after, with Zelvane's processes ended.
// Usage: bench_open_ephys [events] [gap_ms]   (default 500 events, 20 ms)
// ZELVANE_BENCH_BIN, when set, names a build's folder whose bridge/zelvane-bridge
// and runner/zelvane-run are measured instead of this build's: a change is
// compared with the build before it by running the two alternately.
#include "bench/LatencyReport.h"
#include "bench/RoadProcesses.h"

#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kCommand = "TTL Line=2 State=1";

// The double with a pipe on its standard input; its standard output (the ports)
// goes to a file.
class DoubleProcess {
  public:
    bool Start(const fs::path& folder) {
        log = folder / "open-ephys.log";
        const fs::path output = folder / "double.out";
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(input[0], STDIN_FILENO);
            const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file >= 0) dup2(file, STDOUT_FILENO);
            execl(ZELVANE_ZMQ_PYTHON, ZELVANE_ZMQ_PYTHON, ZELVANE_OPEN_EPHYS_DOUBLE,
                  "--events-port", "0", "--commands-port", "0", "--log", log.c_str(), nullptr);
            _exit(127);
        }
        ::close(input[0]);
        toDouble = input[1];
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            std::ifstream in(output);
            std::string words, on;
            int ports[2] = {0, 0};
            for (int& port : ports) in >> words >> on >> port;
            std::string ready;
            in >> ready;
            if (ready == "ready") {
                eventsPort = ports[0];
                commandsPort = ports[1];
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~DoubleProcess() {
        if (toDouble >= 0) ::close(toDouble);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool Do(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(toDouble, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    const fs::path& Log() const { return log; }

    int eventsPort = 0;
    int commandsPort = 0;

  private:
    pid_t pid = -1;
    int toDouble = -1;
    fs::path log;
};

// Reads the double's log as it grows.
class LogReader {
  public:
    explicit LogReader(const fs::path& path) : path(path) {}
    // Waits up to 20 s for the next line whose text (after the time) starts with
    // prefix, skipping others; false when none came. Gives its time.
    bool Next(const std::string& prefix, long long& micros) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            if (!in.is_open()) in.open(path);
            std::string line;
            if (in.is_open() && std::getline(in, line)) {
                if (!in.eof()) {
                    const auto blank = line.find(' ');
                    if (blank != std::string::npos &&
                        line.compare(blank + 1, prefix.size(), prefix) == 0) {
                        micros = std::stoll(line.substr(0, blank));
                        return true;
                    }
                    continue;
                }
                // A line still being written: read it again once whole.
                in.clear();
                in.seekg(-static_cast<std::streamoff>(line.size()), std::ios::cur);
                continue;
            }
            in.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

  private:
    fs::path path;
    std::ifstream in;
};

// The floor: subscribes and sends the request itself on every event.
class FloorClient {
  public:
    FloorClient(int eventsPort, int commandsPort)
        : thread([this, eventsPort, commandsPort] { run(eventsPort, commandsPort); }) {}
    ~FloorClient() {
        stop = true;
        thread.join();
    }

  private:
    void run(int eventsPort, int commandsPort) {
        zmq::context_t context;
        zmq::socket_t events(context, zmq::socket_type::sub);
        zmq::socket_t commands(context, zmq::socket_type::req);
        events.set(zmq::sockopt::linger, 0);
        commands.set(zmq::sockopt::linger, 0);
        events.set(zmq::sockopt::subscribe, "");
        events.connect("tcp://127.0.0.1:" + std::to_string(eventsPort));
        commands.connect("tcp://127.0.0.1:" + std::to_string(commandsPort));
        zmq::pollitem_t item{events.handle(), 0, ZMQ_POLLIN, 0};
        while (!stop) {
            if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) <= 0) continue;
            std::vector<zmq::message_t> frames;
            zmq::message_t frame;
            do {
                if (!events.recv(frame)) break;
                frames.push_back(std::move(frame));
            } while (frames.back().more());
            commands.send(zmq::buffer(std::string(kCommand)));
            zmq::message_t reply;
            if (!commands.recv(reply)) return;
        }
    }

    std::atomic<bool> stop{false};
    std::thread thread;
};

// events TTLs at gap; each one's publish-to-command time in micros.
bool Measure(DoubleProcess& oe, LogReader& log, int events, std::chrono::milliseconds gap,
             std::vector<double>& micros) {
    for (int i = 0; i < events; ++i) {
        std::this_thread::sleep_for(gap);
        long long published = 0, arrived = 0;
        if (!oe.Do("ttl 0 1") || !log.Next("published ttl 0 1", published) ||
            !log.Next(std::string("command ") + kCommand, arrived)) {
            std::fprintf(stderr, "event %d: no command came\n", i);
            return false;
        }
        micros.push_back(static_cast<double>(arrived - published));
    }
    return true;
}

bool WaitForText(const fs::path& file, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "%s never showed \"%s\"\n", file.c_str(), text.c_str());
    return false;
}

// The port of the bridge whose output (both streams) goes to output.
int ListeningPort(const fs::path& output) {
    const std::string prefix = "listening on 127.0.0.1:";
    if (!WaitForText(output, prefix)) return 0;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::atoi(line.c_str() + prefix.size());
    return 0;
}

// The program at path in ZELVANE_BENCH_BIN's build, or this build's own.
std::string Program(const std::string& path, const std::string& own) {
    const char* other = std::getenv("ZELVANE_BENCH_BIN");
    return other && *other ? (fs::path(other) / path).string() : own;
}

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const auto gap = std::chrono::milliseconds(argc > 2 ? std::max(0, std::atoi(argv[2])) : 20);
    const fs::path folder =
        fs::temp_directory_path() / ("zelvane-bench-oe-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<double> floor, zelvane;
    int result = 1;
    {
        DoubleProcess oe;
        if (!oe.Start(folder)) {
            std::fprintf(stderr, "the Open Ephys double did not start\n");
        } else {
            LogReader log(oe.Log());
            long long at = 0;
            // The floor's events come half before and half after Zelvane's, with
            // nothing else subscribed, so that a machine whose load changes during
            // the run weighs on both alike.
            const auto measureFloor = [&](int count) {
                FloorClient client(oe.eventsPort, oe.commandsPort);
                return log.Next("subscribed", at) && Measure(oe, log, count, gap, floor);
            };
            bool ok = measureFloor(events / 2);
            if (ok) {
                const fs::path setup = folder / "setup.cfg";
                std::ofstream(setup) << "-AddEvent \"TTL\" \"1\" \"1\"\r\n\t-AddEventResponse 0 "
                                     << kCommand << "\r\n";
                ChildProcess bridge(
                    {Program("bridge/zelvane-bridge", ZELVANE_BRIDGE_PATH), "--port", "0",
                     "--open-ephys", "127.0.0.1", "--events-port", std::to_string(oe.eventsPort),
                     "--commands-port", std::to_string(oe.commandsPort)},
                    folder / "bridge.out");
                const int port = ListeningPort(folder / "bridge.out");
                ChildProcess run({Program("runner/zelvane-run", ZELVANE_RUN_PATH), "--server",
                                  "127.0.0.1:" + std::to_string(port), "--log-dir", folder.string(),
                                  "--quiet", setup.string()},
                                 folder / "run.out");
                ok = port != 0 && log.Next("subscribed", at) &&
                     WaitForText(folder / "bridge.out", "stream opened: Events") &&
                     Measure(oe, log, events, gap, zelvane);
            }
            if (ok) ok = measureFloor(events - events / 2);
            if (ok) result = 0;
            oe.Do("quit");
        }
    }
    fs::remove_all(folder);
    if (result != 0) return result;

    const std::string what = std::to_string(events) + " TTLs, " + std::to_string(gap.count()) +
                             " ms gaps, publish to the first command at Network Events";
    PrintLatency("floor (libzmq SUB + REQ in one process), " + what, floor);
    PrintLatency("zelvane-bridge --open-ephys + zelvane-run, " + what, zelvane);
    const double floorMedian = Percentile(floor, 0.5), zelvaneMedian = Percentile(zelvane, 0.5);
    const double floorP99 = Percentile(floor, 0.99), zelvaneP99 = Percentile(zelvane, 0.99);
    std::printf("ratio Zelvane / floor: median %.2f, p99 %.2f (goal: median within 1.5)\n",
                zelvaneMedian / floorMedian, zelvaneP99 / floorP99);
    return 0;
}
