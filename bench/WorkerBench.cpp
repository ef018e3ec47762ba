// Response worker figures:
//   match-to-send latency: from calling ProcessEventRecords to the worker reaching
//   SendCommand (the moment its "Sending response command" line is logged, just
//   before the send), with the log file open as in the program;
//   idle cost: CPU time used by the process while 1,000 events sit idle.
// Usage: bench_worker [matches] [idle-seconds]
#include "bench/LatencyReport.h"
#include "core/EventProcessor.h"
#include "logging/LogFile.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Notes the time of the first "Sending" line and of the end of each run.
class Stopwatch : public LogReceiver {
  public:
    void AddLogMessage(const std::wstring& line) override {
        if (line.find(L"Sending response command") != std::wstring::npos) {
            sentAt.store(Clock::now().time_since_epoch().count());
        } else if (line.find(L"Response execution complete") != std::wstring::npos) {
            runsComplete.fetch_add(1);
        }
    }
    std::atomic<Clock::rep> sentAt{0};
    std::atomic<int> runsComplete{0};
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void MeasureMatchToSend(int matches) {
    VymWirelace::WirelaceClient client;  // not connected: the send fails at once
    EventProcessor table(client);
    table.AddEvent(L"", L"", L"");
    table.AddResponse(0, L"-Ping ");
    Stopwatch stopwatch;
    LogFile::SetReceiver(&stopwatch);
    VymDataTypes::EventRec record{};
    std::vector<double> micros;
    micros.reserve(matches);
    for (int i = 0; i < matches; ++i) {
        const auto start = Clock::now();
        table.ProcessEventRecords(&record, 1);
        while (stopwatch.runsComplete.load() <= i) std::this_thread::yield();
        const Clock::time_point sent{Clock::duration{stopwatch.sentAt.load()}};
        micros.push_back(std::chrono::duration<double, std::micro>(sent - start).count());
    }
    LogFile::SetReceiver(nullptr);
    PrintLatency("match-to-send over " + std::to_string(matches), micros);
}

void MeasureIdleCost(int seconds) {
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    for (int i = 0; i < 1000; ++i) table.AddEvent(L"Idle" + std::to_wstring(i), L"", L"");
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = CpuSeconds() - before;
    std::printf("idle cost of 1000 events over %d s: %.4f s CPU (%.3f%% of one core)\n", seconds,
                used, 100.0 * used / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int matches = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const auto logPath = std::filesystem::temp_directory_path() / "zelvane-bench-worker.txt";
    LogFile::SetLogFilename(logPath.wstring());
    MeasureMatchToSend(matches);
    MeasureIdleCost(idleSeconds);
    LogFile::CloseLogFile();
    std::filesystem::remove(logPath);
    return 0;
}
