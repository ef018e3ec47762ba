// Event delivery on loopback: from the simulator core being asked to write an
// event record (EmitEvent) to the client library's callback running with it.
// One record in flight at a time, so every figure is a latency, not a queue:
// median, 99th percentile and maximum. Then a burst of records back to back for
// the delivered rate.
// Usage: bench_delivery [events]   (default 10000)
#include "bench/LatencyReport.h"
#include "client/WirelaceClient.h"
#include "simulator/SimServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
    std::atomic<Clock::rep> deliveredAt{0};
    std::atomic<int> delivered{0};

    static void Callback(void* context, VymDataTypes::EventRec*, int count, const wchar_t*) {
        auto* self = static_cast<Probe*>(context);
        self->deliveredAt.store(Clock::now().time_since_epoch().count());
        self->delivered.fetch_add(count);
    }
};

bool WaitFor(const std::atomic<int>& counter, int target) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (counter.load() < target) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int events = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    SimServer server;
    std::string error;
    if (!server.Start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    Probe probe;
    VymWirelace::WirelaceClient client;
    client.SetCallbackFunctionEV(&Probe::Callback, &probe);
    std::wstring name = L"127.0.0.1:" + std::to_wstring(server.Port());
    if (!client.ConnectToServer(name.c_str(), true) || !client.OpenStream(L"Events")) {
        std::fprintf(stderr, "could not connect and open the stream\n");
        return 1;
    }
    for (int i = 0; i < 200; ++i) server.EmitEvent("Warmup", 1, 0);
    if (!WaitFor(probe.delivered, 200)) return 1;

    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(events));
    for (int i = 0; i < events; ++i) {
        int before = probe.delivered.load();
        auto emitted = Clock::now();
        server.EmitEvent("TrialStart", static_cast<std::uint16_t>(i), 0);
        if (!WaitFor(probe.delivered, before + 1)) {
            std::fprintf(stderr, "record %d was not delivered\n", i);
            return 1;
        }
        Clock::time_point at{Clock::duration{probe.deliveredAt.load()}};
        micros.push_back(std::chrono::duration<double, std::micro>(at - emitted).count());
    }
    PrintLatency("delivery latency, " + std::to_string(events) + " records one at a time", micros);

    int base = probe.delivered.load();
    auto start = Clock::now();
    for (int i = 0; i < events; ++i) server.EmitEvent("Burst", 2, 0);
    if (!WaitFor(probe.delivered, base + events)) return 1;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("burst of %d records back to back: %.0f records/s delivered\n", events,
                events / seconds);
    client.CloseStream(L"Events");
    client.DisconnectFromServer();
    return 0;
}
