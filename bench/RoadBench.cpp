// The road of an event as an operator runs it: from a server in a process of its
// own emitting a matching record to that server receiving the first response
// command. Events are GAP_MS apart, so the cores go idle between them, and no
// thread spins. The same run first measures the floor: a minimal client of the
// protocol, in a process of its own, answering every record at once. Then the
// main window (offscreen, in this process) connects to a second server process
// and monitors, with a table of TABLE_SIZE events whose last one matches.
// Prints both medians and 99th percentiles, their ratios and this process's CPU
// time per event.
// Usage: bench_road [N] [GAP_MS] [TABLE_SIZE]
//   (bench_road serve PORT_FILE N GAP_MS OUT_FILE and bench_road floor PORT are
//   the two helper processes it starts itself.)
#include "bench/LatencyReport.h"
#include "bench/RoadProcesses.h"
#include "bench/SilentDialogs.h"
#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/WaitTable.h"
#include "script/CommandProcessor.h"
#include "ui/ControlIds.h"
#include "ui/ZelvaneDlg.h"

#include <QApplication>
#include <QLineEdit>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

bool MeasureFloor(const fs::path& scratch, const RoadOptions& options,
                  std::vector<double>& micros) {
    RoadServerProcess server(scratch / "floor-port", scratch / "floor.txt", options);
    if (!server.WaitForPort()) return false;
    ChildProcess floor({SelfPath(), "floor", std::to_string(server.Port())});
    const bool done = server.Wait();
    return done && server.ReadLatencies(micros);
}

bool MeasureWindow(const fs::path& scratch, const RoadOptions& options, std::vector<double>& micros,
                   double& cpuMicros) {
    RoadServerProcess server(scratch / "window-port", scratch / "window.txt", options);
    if (!server.WaitForPort()) return false;

    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    CommandProcessor commands(table);
    for (int i = 0; i + 1 < options.tableSize; ++i)
        table.AddEvent(L"Other" + std::to_wstring(i), L"", L"");
    table.AddEvent(L"TrialStart", L"1", L"");
    table.AddResponse(options.tableSize - 1, L"-Mark ");

    SilentDialogs dialogs;
    ZelvaneDlg window(table, client, commands, dialogs);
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

double Median(std::vector<double> v) {
    return Percentile(v, 0.5);
}
double P99(std::vector<double> v) {
    return Percentile(v, 0.99);
}

int Drive(const RoadOptions& options) {
    const fs::path scratch =
        fs::temp_directory_path() / ("zelvane-road-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const fs::path previous = fs::current_path();
    fs::current_path(scratch);  // the window's logs and LastZelvane.cfg
    std::vector<double> floor, window;
    double cpuMicros = 0;
    const bool ok =
        MeasureFloor(scratch, options, floor) && MeasureWindow(scratch, options, window, cpuMicros);
    fs::current_path(previous);
    fs::remove_all(scratch);
    if (!ok || floor.empty() || window.empty()) {
        std::fprintf(stderr, "the road was not measured\n");
        return 1;
    }
    std::printf(
        "floor p50 %.1f p99 %.1f | zelvane(table=%d, gap=%dms, n=%d) p50 %.1f p99 %.1f | "
        "ratio p50 %.2f p99 %.2f | window CPU per event %.1f us\n",
        Median(floor), P99(floor), options.tableSize, options.gapMilliseconds, options.events,
        Median(window), P99(window), Median(window) / Median(floor), P99(window) / P99(floor),
        cpuMicros / options.events);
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
    return Drive(options);
}
