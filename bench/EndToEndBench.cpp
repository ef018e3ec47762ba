// End to end on loopback: from the simulator emitting a matching event record to
// the simulator receiving the first response command, through the real client,
// the matcher and the event's worker, with the program log open, and with the
// session record written too when the third argument is "record".
// Usage: bench_end_to_end [events] [table-size] [record]
#include "bench/EndToEndRig.h"
#include "core/EventCallback.h"
#include "core/EventProcessor.h"
#include "logging/LogFile.h"
#include "record/SessionRecord.h"
#include "simulator/SimServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int Run(int events, int tableSize, bool withRecord) {
    SimServer server;
    EndToEndRig rig;
    rig.Attach(server);
    std::string error;
    if (!server.Start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    VymWirelace::WirelaceClient client;
    SessionRecord record;
    const auto recordPath = std::filesystem::temp_directory_path() / "zelvane-bench-record.jsonl";
    std::wstring recordError;
    if (withRecord && record.Open(recordPath.wstring(), recordError) != 0) return 1;
    EventProcessor table(client);
    EndToEndRig::FillTable(table, tableSize);
    if (withRecord) table.SetRunObserver(&record);
    client.SetCallbackFunctionEV(EventCallback, &table);
    const std::wstring name = L"127.0.0.1:" + std::to_wstring(server.Port());
    if (!client.ConnectToServer(name.c_str(), true) || !client.OpenStream(L"Events") ||
        !SpinUntil([&] { return server.OpenStreamCount() == 1; })) {
        std::fprintf(stderr, "could not connect and open the stream\n");
        return 1;
    }
    std::vector<double> micros;
    if (!rig.Measure(server, table, tableSize, events, micros)) return 1;
    client.CloseStream(L"Events");
    client.DisconnectFromServer();
    PrintLatency("end to end, " + std::to_string(events) + " events, table of " +
                     std::to_string(tableSize) + (withRecord ? ", with the session record" : ""),
                 micros);
    if (withRecord) std::filesystem::remove(recordPath);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int tableSize = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const auto logPath = std::filesystem::temp_directory_path() / "zelvane-bench-end-to-end.txt";
    LogFile::SetLogFilename(logPath.wstring());
    const bool withRecord = argc > 3 && std::string(argv[3]) == "record";
    const int result = Run(events, tableSize, withRecord);
    LogFile::CloseLogFile();
    std::filesystem::remove(logPath);
    return result;
}
