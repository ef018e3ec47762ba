// End to end with the window monitoring: from the simulator emitting a matching
// event record to the simulator receiving the first response command, through the
// real client, the matcher, the event's worker and the log, while the main window
// (offscreen) takes every log line into its message list on the GUI thread. The
// GUI thread runs its ordinary event loop; a separate thread emits and measures.
// Usage: bench_window_end_to_end [events] [table-size]
#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "script/CommandProcessor.h"
#include "simulator/SimServer.h"
#include "ui/ControlIds.h"
#include "ui/DialogService.h"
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

using Clock = std::chrono::system_clock;

// Answers nothing: a box is reported on standard error, file dialogs cancel.
class SilentDialogs : public DialogService {
public:
    void ShowMessageBox(QWidget*, const QString& caption, const QString& text,
                        MessageBoxIcon) override {
        std::fprintf(stderr, "box %s: %s\n", qPrintable(caption), qPrintable(text));
    }
    QString GetOpenFileName(QWidget*, const FileDialogRequest&) override { return {}; }
    QString GetSaveFileName(QWidget*, const FileDialogRequest&) override { return {}; }
};

// Waits on the measuring thread until condition holds (false after 10 s).
bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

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
    std::atomic<Clock::rep> receivedAt{0};
    std::atomic<int> received{0};
    server.SetCommandObserver([&](const std::string&) {
        receivedAt.store(Clock::now().time_since_epoch().count());
        received.fetch_add(1);
    });
    std::string error;
    if (!server.Start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }

    VymWirelace::WirelaceClient client;
    EventProcessor table(client);
    CommandProcessor commands(table);
    // The matching event is the last of the table, so every record walks it all.
    for (int i = 0; i + 1 < tableSize; ++i) table.AddEvent(L"Other" + std::to_wstring(i), L"", L"");
    table.AddEvent(L"TrialStart", L"1", L"");
    table.AddResponse(tableSize - 1, L"-Mark ");

    SilentDialogs dialogs;
    ZelvaneDlg window(table, client, commands, dialogs);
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
    micros.reserve(events);
    int result = 0;
    std::thread measurer([&] {
        for (int i = 0; i < events && result == 0; ++i) {
            const auto emitted = Clock::now();
            server.EmitEvent("TrialStart", 1, 0);
            if (!WaitUntil([&] { return received.load() > i; }) ||
                !WaitUntil([&] { return table.GetPendingRuns(tableSize - 1) == 0; })) {
                std::fprintf(stderr, "event %d was not answered\n", i);
                result = 1;
            }
            const Clock::time_point at{Clock::duration{receivedAt.load()}};
            micros.push_back(std::chrono::duration<double, std::micro>(at - emitted).count());
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    measurer.join();
    if (result != 0) return result;
    window.close();  // stops monitoring, disconnects, autosaves, closes the log

    std::sort(micros.begin(), micros.end());
    const auto percentile = [&](double q) {
        return micros[static_cast<size_t>(q * (micros.size() - 1))];
    };
    std::printf("window monitoring, %d events, table of %d: median %.1f us, p99 %.1f us, "
                "max %.1f us\n",
                events, tableSize, percentile(0.5), percentile(0.99), micros.back());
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
