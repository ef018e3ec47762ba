// End to end with the window monitoring: from the simulator emitting a matching
// event record to the simulator receiving the first response command, through the
// real client, the matcher, the event's worker and the log, while the main window
// (offscreen) takes every log line into its message list on the GUI thread. The
// GUI thread runs its ordinary event loop; a separate thread emits and measures.
// Usage: bench_window_end_to_end [events] [table-size]
#include "bench/EndToEndRig.h"
#include "bench/SilentDialogs.h"
#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/RunStatistics.h"
#include "script/CommandProcessor.h"
#include "simulator/SimServer.h"
#include "ui/ControlIds.h"
#include "ui/ZelvaneDlg.h"

#include <QApplication>
#include <QLineEdit>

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

// Runs the GUI thread's event loop until condition holds (false after 10 s).
bool ProcessEventsUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

int Run(int events, int tableSize) {
    SimServer server;
    EndToEndRig rig;
    rig.Attach(server);
    std::string error;
    if (!server.Start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }

    VymWirelace::WirelaceClient client;
    // As in the program: the table reports every run to the statistics.
    RunStatistics statistics;
    EventProcessor table(client);
    table.SetRunObserver(&statistics);
    CommandProcessor commands(table);
    EndToEndRig::FillTable(table, tableSize);

    SilentDialogs dialogs;
    ZelvaneDlg window(table, client, commands, statistics, dialogs);
    window.RebuildEventList();
    if (qEnvironmentVariableIsEmpty("ZELVANE_BENCH_HIDDEN")) window.show();
    static_cast<QLineEdit*>(window.Control(ControlId::ServerField))
        ->setText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    window.OnConnect();
    window.OnStartMonitoring();
    if (!window.IsMonitoring() ||
        !ProcessEventsUntil([&] { return server.OpenStreamCount() == 1; })) {
        std::fprintf(stderr, "could not connect and start monitoring\n");
        return 1;
    }

    std::vector<double> micros;
    bool measured = false;
    std::thread measurer([&] {
        measured = rig.Measure(server, table, tableSize, events, micros);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    measurer.join();
    if (!measured) return 1;
    window.close();  // stops monitoring, disconnects, autosaves, closes the log

    PrintLatency("window monitoring, " + std::to_string(events) + " events, table of " +
                     std::to_string(tableSize),
                 micros);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int events = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int tableSize = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    // The window writes its logs and LastZelvane.cfg into the working directory.
    const auto scratch = std::filesystem::temp_directory_path() / "zelvane-bench-window";
    std::filesystem::create_directories(scratch);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    const int result = Run(events, tableSize);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(scratch);
    return result;
}
