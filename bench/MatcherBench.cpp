// Matcher throughput: records per second matched against tables of events that
// never match them (no log line is written for a non-match).
//   NonMatchingRecords: short strings of other lengths than the events'.
//   SameLengthRecords: every event string has the records' length and differs
//   from them only in its last characters, so a walk compares every character.
#include "core/EventProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void BM_NonMatchingRecords(benchmark::State& state) {
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    const int events = static_cast<int>(state.range(0));
    for (int i = 0; i < events; ++i)
        table.AddEvent(L"TrialStart" + std::to_wstring(i), std::to_wstring(i % 100), L"");
    std::vector<VymDataTypes::EventRec> records(64);
    for (size_t i = 0; i < records.size(); ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        const std::string text = "TrialStart" + std::to_string(i % 7) + "x";
        std::memcpy(records[i].eventString, text.data(), text.size());
        records[i].eventID = static_cast<std::uint16_t>(i % 100);
    }
    for (auto _ : state) {
        table.ProcessEventRecords(records.data(), static_cast<int>(records.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
    state.counters["records/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * records.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NonMatchingRecords)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// A 40-character string that ends in number, zero-padded.
std::string PaddedString(int number) {
    std::string text = "StimulusOnsetChannel" + std::string(20, '0');
    const std::string digits = std::to_string(number);
    text.replace(text.size() - digits.size(), digits.size(), digits);
    return text;
}

void BM_SameLengthRecords(benchmark::State& state) {
    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    const int events = static_cast<int>(state.range(0));
    for (int i = 0; i < events; ++i) {
        const std::string text = PaddedString(i);
        table.AddEvent(std::wstring(text.begin(), text.end()), L"", L"");
    }
    std::vector<VymDataTypes::EventRec> records(64);
    for (size_t i = 0; i < records.size(); ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        // Lower case, numbers beyond the table: equal length, never equal text.
        std::string text = PaddedString(events + static_cast<int>(i));
        text[0] = 's';
        std::memcpy(records[i].eventString, text.data(), text.size());
    }
    for (auto _ : state) {
        table.ProcessEventRecords(records.data(), static_cast<int>(records.size()));
        benchmark::ClobberMemory();
    }
    state.counters["records/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * records.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SameLengthRecords)->Arg(1)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
