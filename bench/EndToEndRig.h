// The measuring rig of the end-to-end benchmarks: a table whose matching event
// is its last one (so every record walks all of it), the simulator's note of
// each command it receives, and the loop that emits one matching record at a
// time and times it until the first response command arrives at the simulator.
// Header-only. Attach before the server starts; Measure runs on one thread.
#pragma once

#include "bench/LatencyReport.h"
#include "core/EventProcessor.h"
#include "simulator/SimServer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class EndToEndRig {
  public:
    using Clock = std::chrono::system_clock;

    // Notes the arrival of every command at server; call before server.Start.
    void Attach(SimServer& server) {
        server.SetCommandObserver([this](const std::string&) {
            receivedAt.store(Clock::now().time_since_epoch().count());
            received.fetch_add(1);
        });
    }

    // tableSize - 1 events that never match, then "TrialStart" ID 1 with one response.
    static void FillTable(EventProcessor& table, int tableSize) {
        for (int i = 0; i + 1 < tableSize; ++i)
            table.AddEvent(L"Other" + std::to_wstring(i), L"", L"");
        table.AddEvent(L"TrialStart", L"1", L"");
        table.AddResponse(tableSize - 1, L"-Mark ");
    }

    // Emits events matching records one at a time, each after the previous run has
    // ended; appends each emit-to-arrival time in microseconds. False on a miss.
    bool Measure(SimServer& server, const EventProcessor& table, int tableSize, int events,
                 std::vector<double>& micros) {
        micros.reserve(micros.size() + static_cast<size_t>(events));
        const int before = received.load();
        for (int i = 0; i < events; ++i) {
            const auto emitted = Clock::now();
            server.EmitEvent("TrialStart", 1, 0);
            if (!SpinUntil([&] { return received.load() > before + i; }) ||
                !SpinUntil([&] { return table.GetPendingRuns(tableSize - 1) == 0; })) {
                std::fprintf(stderr, "event %d was not answered\n", i);
                return false;
            }
            const Clock::time_point at{Clock::duration{receivedAt.load()}};
            micros.push_back(std::chrono::duration<double, std::micro>(at - emitted).count());
        }
        return true;
    }

  private:
    std::atomic<Clock::rep> receivedAt{0};
    std::atomic<int> received{0};
};
