// End to end on loopback: from the simulator emitting a matching event record to
// the simulator receiving the first response command, through the real client,
// the matcher and the event's worker, with the program log open.
// Usage: bench_end_to_end [events] [table-size]
#include "core/EventCallback.h"
#include "core/EventProcessor.h"
#include "logging/LogFile.h"
#include "simulator/SimServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

int Run(int events, int tableSize) {
    SimServer server;
    std::atomic<Clock::rep> receivedAt{0};
    std::atomic<int> received{0};
    server.SetCommandObserver([&](const std::string&) {
        receivedAt.store(Clock::now().time_since_epoch().count());
        received.fetch_add(1);
    });
    std::string error;
    if (!server.Start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    // The matching event is the last of the table, so every record walks it all.
    for (int i = 0; i + 1 < tableSize; ++i) table.AddEvent(L"Other" + std::to_wstring(i), L"", L"");
    table.AddEvent(L"TrialStart", L"1", L"");
    table.AddResponse(tableSize - 1, L"-Mark ");
    client.SetCallbackFunctionEV(EventCallback, &table);
    const std::wstring name = L"127.0.0.1:" + std::to_wstring(server.Port());
    if (!client.ConnectToServer(name.c_str(), true) || !client.OpenStream(L"Events") ||
        !WaitUntil([&] { return server.OpenStreamCount() == 1; })) {
        std::fprintf(stderr, "could not connect and open the stream\n");
        return 1;
    }
    std::vector<double> micros;
    micros.reserve(events);
    for (int i = 0; i < events; ++i) {
        const auto emitted = Clock::now();
        server.EmitEvent("TrialStart", 1, 0);
        if (!WaitUntil([&] { return received.load() > i; }) ||
            !WaitUntil([&] { return table.GetPendingRuns(tableSize - 1) == 0; })) {
            std::fprintf(stderr, "event %d was not answered\n", i);
            return 1;
        }
        const Clock::time_point at{Clock::duration{receivedAt.load()}};
        micros.push_back(std::chrono::duration<double, std::micro>(at - emitted).count());
    }
    client.CloseStream(L"Events");
    client.DisconnectFromServer();
    std::sort(micros.begin(), micros.end());
    const auto percentile = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    std::printf("end to end, %d events, table of %d: median %.1f us, p99 %.1f us, max %.1f us\n",
                events, tableSize, percentile(0.5), percentile(0.99), micros.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int tableSize = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const auto logPath = std::filesystem::temp_directory_path() / "zelvane-bench-end-to-end.txt";
    LogFile::SetLogFilename(logPath.wstring());
    const int result = Run(events, tableSize);
    LogFile::CloseLogFile();
    std::filesystem::remove(logPath);
    return result;
}
