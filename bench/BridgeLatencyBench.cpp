// The bridge's added latency. The benchmark is the device on a pseudo-terminal
// behind a zelvane-bridge process, and Zelvane's side in-process: the real
// client, a table of one event and its worker. Each sample runs from writing
// "event TrialStart 1 0" to the device until the response command's line is
// read back from it; one event in flight at a time. The same table against the
// in-process simulator (emit to command arrival) is measured next to it, and
// the difference is what the bridge and its device hops add.
// Usage: bench_bridge [events] [--ack]   (default 1000; with --ack the device answers "ok")
#include "bench/EndToEndRig.h"
#include "bench/LatencyReport.h"
#include "core/EventCallback.h"
#include "core/EventProcessor.h"
#include "logging/LogFile.h"
#include "simulator/SimServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// zelvane-bridge on the slave side of a pseudo-terminal; its standard output is
// read for the port, then drained so that its event and command lines never stall
// it. Its standard error goes to /dev/null.
class BridgeProcess {
  public:
    bool Start(const std::string& devicePath, bool ack) {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) return false;
        std::vector<std::string> arguments{ZELVANE_BRIDGE_PATH, "--port", "0", "--serial",
                                           devicePath};
        if (ack) arguments.push_back("--ack");
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(output[1], STDOUT_FILENO);
            const int quiet = open("/dev/null", O_WRONLY);  // its notes would only clutter
            if (quiet >= 0) dup2(quiet, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(output[1]);
        fromBridge = output[0];
        std::string first;
        char c;
        while (read(fromBridge, &c, 1) == 1 && c != '\n') first += c;
        const std::string prefix = "listening on 127.0.0.1:";
        if (first.rfind(prefix, 0) != 0) return false;
        port = std::atoi(first.c_str() + prefix.size());
        drain = std::thread([fd = fromBridge] {
            char buffer[4096];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
        });
        return port != 0;
    }
    ~BridgeProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (drain.joinable()) drain.join();
        if (fromBridge >= 0) close(fromBridge);
    }
    int Port() const { return port; }

  private:
    pid_t pid = -1;
    int fromBridge = -1;
    int port = 0;
    std::thread drain;
};

// Reads from fd until a whole line is in; false after 10 s.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    char c;
    while (Clock::now() < deadline) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, 100) <= 0) continue;
        if (read(fd, &c, 1) != 1) return false;
        line += c;
        if (c == '\n') return true;
    }
    return false;
}

bool WriteAll(int fd, const std::string& text) {
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int MeasureBridge(int events, bool ack, std::vector<double>& micros) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    BridgeProcess bridge;
    if (!bridge.Start(ptsname(master), ack)) {
        std::fprintf(stderr, "zelvane-bridge did not start\n");
        return 1;
    }
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    EndToEndRig::FillTable(table, 1);
    client.SetCallbackFunctionEV(EventCallback, &table);
    const std::wstring name = L"127.0.0.1:" + std::to_wstring(bridge.Port());
    if (!client.ConnectToServer(name.c_str(), true) || !client.OpenStream(L"Events")) {
        std::fprintf(stderr, "could not connect to the bridge and open the stream\n");
        return 1;
    }
    micros.reserve(static_cast<std::size_t>(events));
    std::string line;
    for (int i = 0; i < events; ++i) {
        const auto written = Clock::now();
        if (!WriteAll(master, "event TrialStart 1 0\n") || !ReadLine(master, line)) {
            std::fprintf(stderr, "event %d: no command came back\n", i);
            return 1;
        }
        const auto readBack = Clock::now();
        if (line != "-Mark \n") {
            std::fprintf(stderr, "event %d: unexpected line %s", i, line.c_str());
            return 1;
        }
        if (ack && !WriteAll(master, "ok\n")) return 1;
        if (!SpinUntil([&] { return table.GetPendingRuns(0) == 0; })) return 1;
        micros.push_back(std::chrono::duration<double, std::micro>(readBack - written).count());
    }
    client.CloseStream(L"Events");
    client.DisconnectFromServer();
    close(master);
    return 0;
}

int MeasureSimulator(int events, std::vector<double>& micros) {
    SimServer server;
    EndToEndRig rig;
    rig.Attach(server);
    std::string error;
    if (!server.Start("127.0.0.1", 0, error)) return 1;
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    EndToEndRig::FillTable(table, 1);
    client.SetCallbackFunctionEV(EventCallback, &table);
    const std::wstring name = L"127.0.0.1:" + std::to_wstring(server.Port());
    if (!client.ConnectToServer(name.c_str(), true) || !client.OpenStream(L"Events") ||
        !SpinUntil([&] { return server.OpenStreamCount() == 1; }))
        return 1;
    if (!rig.Measure(server, table, 1, events, micros)) return 1;
    client.CloseStream(L"Events");
    client.DisconnectFromServer();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int events = 1000;
    bool ack = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ack") == 0)
            ack = true;
        else
            events = std::max(1, std::atoi(argv[i]));
    }
    const auto logPath = std::filesystem::temp_directory_path() / "zelvane-bench-bridge.txt";
    LogFile::SetLogFilename(logPath.wstring());
    std::vector<double> throughBridge, direct;
    int result = MeasureBridge(events, ack, throughBridge);
    if (result == 0) result = MeasureSimulator(events, direct);
    LogFile::CloseLogFile();
    std::filesystem::remove(logPath);
    if (result != 0) return result;

    const std::string what = std::to_string(events) + " events, table of 1";
    PrintLatency(std::string("through the bridge") + (ack ? " (--ack)" : "") +
                     ", device line to command line, " + what,
                 throughBridge);
    PrintLatency("in-process simulator, emit to command arrival, " + what, direct);
    std::printf("added by the bridge: median %.1f us, p99 %.1f us\n",
                Percentile(throughBridge, 0.5) - Percentile(direct, 0.5),
                Percentile(throughBridge, 0.99) - Percentile(direct, 0.99));
    return 0;
}
