// Loading and saving configurations of 1,000 and 10,000 events with 10 responses
// each, every event starting its worker; removing them all afterwards; and the
// parts of a load measured alone (reading and substituting lines, the log line
// per line, creating events), and a load whose script defines large variables
// that no line uses. Peak memory is the process's maximum resident set
// so far (run one benchmark per process with --benchmark_filter to attribute it).

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "logging/LogFile.h"
#include "script/CommandProcessor.h"
#include "script/ConfigFileProcessor.h"
#include "script/FormatCmdLine.h"
#include "text/Utf8.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kResponsesPerEvent = 10;

std::filesystem::path ScratchFolder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("zelvane-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// A configuration of events events with kResponsesPerEvent responses each.
std::wstring ConfigurationFile(int events) {
    const std::filesystem::path file =
        ScratchFolder() / ("setup-" + std::to_string(events) + ".cfg");
    if (!std::filesystem::exists(file)) {
        std::ofstream out(file, std::ios::binary);
        out << "#Zelvane system setup file\r\n\r\n#Zelvane Setup\r\n";
        for (int e = 0; e < events; ++e) {
            out << "-AddEvent \"Trial " << e << "\" \"" << e % 65536 << "\" \"" << e % 256
                << "\"\r\n";
            for (int r = 0; r < kResponsesPerEvent; ++r) {
                if (r % 2 == 0)
                    out << "\t-AddEventResponse " << e << " -delay " << 10 * r << " \r\n";
                else
                    out << "\t-AddEventResponse " << e << " SetChannel " << r
                        << " \"mode fast\" \r\n";
            }
            out << "\r\n";
        }
    }
    return FromUtf8(file.string());
}

constexpr int kUnusedVariables = 15;
constexpr int kUnusedVariableEvents = 300;  // 3,000 response lines

// A configuration that first defines kUnusedVariables variables of valueLength
// characters each (a line holds at most 999 bytes, so long values are doubled
// with ":=" from 512 characters), then kUnusedVariableEvents events whose
// responses name none of them; with namesShortVariable, each response names
// one more variable, "%MODE", which has a short value.
std::wstring UnusedVariablesFile(size_t valueLength, bool namesShortVariable) {
    const std::filesystem::path file =
        ScratchFolder() / ("variables-" + std::to_string(valueLength) + "-" +
                           std::to_string(namesShortVariable) + ".cfg");
    if (!std::filesystem::exists(file)) {
        std::ofstream out(file, std::ios::binary);
        for (int v = 0; v < kUnusedVariables; ++v) {
            const std::string name = "%VALUE" + std::to_string(v);
            size_t length = std::min<size_t>(valueLength, 512);
            out << name << " = " << std::string(length, char('a' + v)) << "\r\n";
            for (; length < valueLength; length *= 2) out << name << " := " << name << "\r\n";
        }
        out << "%MODE = fast\r\n";
        const char* mode = namesShortVariable ? "%MODE" : "fast";
        for (int e = 0; e < kUnusedVariableEvents; ++e) {
            out << "-AddEvent \"Trial " << e << "\" \"" << e << "\" \"1\"\r\n";
            for (int r = 0; r < kResponsesPerEvent; ++r)
                out << "\t-AddEventResponse " << e << " SetChannel " << r << " mode " << mode
                    << " \r\n";
        }
    }
    return FromUtf8(file.string());
}

void ReportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Program {
    VymWirelace::WirelaceClient client;
    EventProcessor table{client};
    CommandProcessor commands{table};
    ConfigFileProcessor files{table, commands};
};

// Arguments: number of events, and whether the program log file is open (the
// window always has it open; each line is written and flushed).
void BM_Load(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    const bool logOpen = state.range(1) != 0;
    const std::wstring file = ConfigurationFile(events);
    if (logOpen) LogFile::SetLogFilename(FromUtf8((ScratchFolder() / "bench-log").string()));
    Program program;
    for (auto _ : state) {
        if (program.files.ProcessScript(file) != 0) state.SkipWithError("load failed");
        state.PauseTiming();
        program.table.RemoveAllEvents();
        state.ResumeTiming();
    }
    if (logOpen) LogFile::CloseLogFile();
    state.counters["events"] = events;
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(events) * (kResponsesPerEvent + 2),
                           benchmark::Counter::kIsIterationInvariantRate);
    ReportPeakMemory(state);
}

// Arguments: the length of each unused variable's value (1 MiB, or 16 characters
// for comparison), and whether every response names the short variable. The
// responses never name a long one, so the time should not depend on their length.
void BM_LoadWithUnusedVariables(benchmark::State& state) {
    const size_t valueLength = static_cast<size_t>(state.range(0));
    const std::wstring file = UnusedVariablesFile(valueLength, state.range(1) != 0);
    Program program;
    for (auto _ : state) {
        if (program.files.ProcessScript(file) != 0) state.SkipWithError("load failed");
        state.PauseTiming();
        program.table.RemoveAllEvents();
        state.ResumeTiming();
    }
    state.counters["variables"] = kUnusedVariables;
    state.counters["response_lines"] = kUnusedVariableEvents * kResponsesPerEvent;
    ReportPeakMemory(state);
}

void BM_RemoveAll(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    const std::wstring file = ConfigurationFile(events);
    Program program;
    for (auto _ : state) {
        state.PauseTiming();
        program.files.ProcessScript(file);
        state.ResumeTiming();
        program.table.RemoveAllEvents();
    }
    ReportPeakMemory(state);
}

void BM_Save(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    Program program;
    program.files.ProcessScript(ConfigurationFile(events));
    const std::wstring target = FromUtf8((ScratchFolder() / "saved.cfg").string());
    for (auto _ : state) {
        if (program.files.SaveSetupFile(target) != 0) state.SkipWithError("save failed");
    }
    state.counters["bytes"] =
        static_cast<double>(std::filesystem::file_size(ScratchFolder() / "saved.cfg"));
    ReportPeakMemory(state);
}

// The setup text alone: no file, no fsync.
void BM_BuildSetupText(benchmark::State& state) {
    Program program;
    program.files.ProcessScript(ConfigurationFile(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(program.files.BuildSetupText(std::nullopt));
}

// Reading, classifying and substituting the lines without running them.
void BM_ReadLines(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    const bool logOpen = state.range(1) != 0;
    const std::wstring file = ConfigurationFile(events);
    if (logOpen) LogFile::SetLogFilename(FromUtf8((ScratchFolder() / "bench-log").string()));
    for (auto _ : state) {
        FormatCmdLine reader;
        reader.OpenFileCfg(file);
        reader.SetReturnLines(LineType::CommandLine, true);
        std::wstring line;
        int number = 0;
        bool endOfFile = false;
        while (reader.GetNextLine(line, number, endOfFile) == 0 && !endOfFile) {
        }
    }
    if (logOpen) LogFile::CloseLogFile();
}

// Creating the events (each starts its worker) without any file.
void BM_AddEvents(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    Program program;
    for (auto _ : state) {
        for (int e = 0; e < events; ++e) program.table.AddEvent(L"Trial", L"1", L"2");
        state.PauseTiming();
        program.table.RemoveAllEvents();
        state.ResumeTiming();
    }
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

BENCHMARK(BM_Load)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Apply(Sizes);
BENCHMARK(BM_LoadWithUnusedVariables)
    ->Args({16, 0})
    ->Args({FormatCmdLine::kMaximumTextLength, 0})
    ->Args({16, 1})
    ->Args({FormatCmdLine::kMaximumTextLength, 1})
    ->Apply(Sizes);
BENCHMARK(BM_RemoveAll)->Arg(1000)->Arg(10000)->Apply(Sizes);
BENCHMARK(BM_Save)->Arg(1000)->Arg(10000)->Apply(Sizes);
BENCHMARK(BM_BuildSetupText)->Arg(1000)->Arg(10000)->Apply(Sizes);
BENCHMARK(BM_ReadLines)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Apply(Sizes);
BENCHMARK(BM_AddEvents)->Arg(1000)->Arg(10000)->Apply(Sizes);

BENCHMARK_MAIN();
