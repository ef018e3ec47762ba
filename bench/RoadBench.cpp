// The road of an event as an operator runs it: from a server in a process of its
// own emitting a matching record to that server receiving the first response
// command. Events are GAP_MS apart, so the cores go idle between them, and no
// thread spins. The same run first measures the floor: a minimal client of the
// protocol, in a process of its own, answering every record at once. Then the
// main window (offscreen, in this process) connects to a second server process
// and monitors, with a table of TABLE_SIZE events whose last one matches; then
// zelvane-run, in a process of its own, does the same against a third.
// Prints both medians and 99th percentiles, their ratios and this process's CPU
// time per event.
// With PAUSE_MS the list is "-Mark A", "-delay PAUSE_MS", "-Mark B" and the
// measure is how much later than PAUSE_MS after the server's reply to A the
// command B arrives, against a floor that sleeps PAUSE_MS between the reply and B
// (nanosleep, the system's default timer slack). "step" in its place leaves the
// "-delay" out: the step from a reply to the next command, against a floor that
// sends at once.
// Usage: bench_road [N] [GAP_MS] [TABLE_SIZE] [PAUSE_MS|step]
//   (bench_road serve PORT_FILE N GAP_MS OUT_FILE [PAUSE_MS] and bench_road floor
//   PORT [PAUSE_MS] are the two helper processes it starts itself.)
#include "bench/LatencyReport.h"
#include "bench/RoadProcesses.h"
#include "bench/SilentDialogs.h"
#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/RunStatistics.h"
#include "core/WaitTable.h"
#include "script/CommandProcessor.h"
#include "text/Utf8.h"
#include "ui/ControlIds.h"
#include "ui/ZelvaneDlg.h"

#include <QApplication>
#include <QLineEdit>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

double ProcessCpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

// The measured event's response list.
std::vector<std::wstring> ResponseList(const RoadOptions& options) {
    if (options.pauseMilliseconds < 0) return {L"-Mark "};
    std::vector<std::wstring> list{L"-Mark A"};
    if (options.pauseCommand)
        list.push_back(L"-delay " + std::to_wstring(options.pauseMilliseconds));
    list.push_back(L"-Mark B");
    return list;
}

bool MeasureFloor(const fs::path& scratch, const RoadOptions& options,
                  std::vector<double>& micros) {
    RoadServerProcess server(scratch / "floor-port", scratch / "floor.txt", options);
    if (!server.WaitForPort()) return false;
    ChildProcess floor({SelfPath(), "floor", std::to_string(server.Port()),
                        std::to_string(options.pauseMilliseconds)});
    const bool done = server.Wait();
    return done && server.ReadLatencies(micros);
}

bool MeasureWindow(const fs::path& scratch, const RoadOptions& options, std::vector<double>& micros,
                   double& cpuMicros) {
    RoadServerProcess server(scratch / "window-port", scratch / "window.txt", options);
    if (!server.WaitForPort()) return false;

    VymWirelace::WirelaceClient client;
    // As in the program: the table reports every run to the statistics.
    RunStatistics statistics;
    EventProcessor table(client);
    table.SetRunObserver(&statistics);
    CommandProcessor commands(table);
    for (int i = 0; i + 1 < options.tableSize; ++i)
        table.AddEvent(L"Other" + std::to_wstring(i), L"", L"");
    table.AddEvent(L"TrialStart", L"1", L"");
    for (const std::wstring& response : ResponseList(options))
        table.AddResponse(options.tableSize - 1, response);

    SilentDialogs dialogs;
    ZelvaneDlg window(table, client, commands, statistics, dialogs);
    window.RebuildEventList();
    window.show();
    static_cast<QLineEdit*>(window.Control(ControlId::ServerField))
        ->setText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    window.OnConnect();
    window.OnStartMonitoring();
    if (!window.IsMonitoring()) {
        std::fprintf(stderr, "could not connect and start monitoring\n");
        return false;
    }
    const double cpuBefore = ProcessCpuMicros();
    // The server ends after its last event; until then the window runs as usual.
    bool done = false;
    std::thread waiter([&] {
        done = server.Wait();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    waiter.join();
    cpuMicros = ProcessCpuMicros() - cpuBefore;
    window.close();
    return done && server.ReadLatencies(micros);
}

// zelvane-run in a process of its own, with the same table as the window's.
bool MeasureRunner(const fs::path& scratch, const RoadOptions& options,
                   std::vector<double>& micros) {
    const fs::path setup = scratch / "runner.cfg";
    {
        std::ofstream out(setup, std::ios::binary);
        for (int i = 0; i + 1 < options.tableSize; ++i)
            out << "-AddEvent \"Other" << i << "\" \"\" \"\"\r\n";
        out << "-AddEvent \"TrialStart\" 1 \"\"\r\n";
        for (const std::wstring& response : ResponseList(options))
            out << "-AddEventResponse " << options.tableSize - 1 << " " << ToUtf8(response)
                << "\r\n";
    }
    RoadServerProcess server(scratch / "runner-port", scratch / "runner.txt", options);
    if (!server.WaitForPort()) return false;
    // Its lines go to a file, as they would to a service's journal; it is stopped
    // (SIGTERM) when the server is done.
    ChildProcess runner(
        {ZELVANE_RUN_PATH, setup.string(), "--server", "127.0.0.1:" + std::to_string(server.Port()),
         "--log-dir", scratch.string()},
        scratch / "runner.out");
    return server.Wait() && server.ReadLatencies(micros);
}

double Median(std::vector<double> v) {
    return Percentile(v, 0.5);
}
double P99(std::vector<double> v) {
    return Percentile(v, 0.99);
}

// "floor p50 .. p99 .. | <label>(...) p50 .. p99 .. | ratio p50 .. p99 ..", without a line end.
void PrintComparison(const char* what, const std::vector<double>& floor, const char* label,
                     const RoadOptions& options, const std::vector<double>& measured) {
    std::printf(
        "%sfloor p50 %.1f p99 %.1f | %s(table=%d, gap=%dms, n=%d) p50 %.1f p99 %.1f | "
        "ratio p50 %.2f p99 %.2f",
        what, Median(floor), P99(floor), label, options.tableSize, options.gapMilliseconds,
        options.events, Median(measured), P99(measured), Median(measured) / Median(floor),
        P99(measured) / P99(floor));
}

int Drive(const RoadOptions& options) {
    const fs::path scratch =
        fs::temp_directory_path() / ("zelvane-road-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const fs::path previous = fs::current_path();
    fs::current_path(scratch);  // the window's logs and LastZelvane.cfg
    std::vector<double> floor, window, runner;
    double cpuMicros = 0;
    const bool ok = MeasureFloor(scratch, options, floor) &&
                    MeasureWindow(scratch, options, window, cpuMicros) &&
                    MeasureRunner(scratch, options, runner);
    fs::current_path(previous);
    fs::remove_all(scratch);
    if (!ok || floor.empty() || window.empty() || runner.empty()) {
        std::fprintf(stderr, "the road was not measured\n");
        return 1;
    }
    std::string what;
    if (options.pauseMilliseconds >= 0)
        what = options.pauseCommand
                   ? "-delay " + std::to_string(options.pauseMilliseconds) + " overshoot: "
                   : "reply to next command: ";
    PrintComparison(what.c_str(), floor, "zelvane", options, window);
    std::printf(" | window CPU per event %.1f us\n", cpuMicros / options.events);
    PrintComparison(what.c_str(), floor, "zelvane-run", options, runner);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "serve") return ServeRoad(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "floor") return RunFloorClient(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ReserveWaitTable();  // as the program does
    QApplication application(argc, argv);
    RoadOptions options;
    if (argc > 1) options.events = std::max(1, std::atoi(argv[1]));
    if (argc > 2) options.gapMilliseconds = std::max(0, std::atoi(argv[2]));
    if (argc > 3) options.tableSize = std::max(1, std::atoi(argv[3]));
    if (argc > 4) {
        options.pauseCommand = std::string(argv[4]) != "step";
        options.pauseMilliseconds = options.pauseCommand ? std::max(0, std::atoi(argv[4])) : 0;
    }
    return Drive(options);
}
