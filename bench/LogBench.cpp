// Log throughput: flushed lines per second written from one thread, with the log
// file open as in the program, without a receiver and with one that queues every
// line as the main window's does.
#include "logging/LogFile.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

class QueueingReceiver : public LogReceiver {
  public:
    void AddLogMessage(const std::wstring& line) override {
        std::lock_guard guard(lock);
        if (queued.size() > 4096) queued.clear();
        queued.push_back(line);
    }

  private:
    std::mutex lock;
    std::vector<std::wstring> queued;
};

void BM_WriteToLog(benchmark::State& state) {
    const auto directory = std::filesystem::temp_directory_path() / "zelvane-log-bench";
    std::filesystem::create_directories(directory);
    LogFile::SetLogFilename((directory / "bench.txt").wstring());
    QueueingReceiver receiver;
    if (state.range(0)) LogFile::SetReceiver(&receiver);
    const std::wstring message =
        L"Command: SetOutput 1 was successfully sent.  reply: OK: SetOutput 1";
    for (auto _ : state) LogFile::WriteToLog(LOG_NOTICE, message);
    LogFile::SetReceiver(nullptr);
    LogFile::CloseLogFile();
    std::filesystem::remove_all(directory);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteToLog)->ArgName("receiver")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
