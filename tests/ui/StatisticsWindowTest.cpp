// The Run Statistics window on a real session: the main window monitoring an
// in-process simulator, events emitted by the simulator. Ctrl+I opens it beside
// the main window, which stays usable; its table, histogram and rate follow the
// road; Reset starts the counts again; it reads the statistics at most twice a
// second, and not at all while it is closed or nothing happens. With --metrics
// the window serves the same numbers at /metrics, under the table's labels.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/RunStatisticsDlg.h"

#include "logging/LogFile.h"
#include "simulator/SimServer.h"
#include "tests/support/HttpGet.h"
#include "tests/ui/WindowFixture.h"
#include "ui/BarChart.h"
#include "ui/ControlIds.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <numeric>

namespace {

constexpr int kWait = 10000;

double Sum(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0);
}

}  // namespace

class StatisticsWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void ctrlIOpensItBesideAUsableMainWindow();
    void itShowsTheRoadOfARealSessionAndResetStartsAgain();
    void itReadsAtMostTwiceASecondAndNotWhenNothingHappens();
    void whileClosedItKeepsNoTimer();
    void theSameNumbersAreServedAtMetrics();

  private:
    // Events "Trial" (a command) and "Reward" (a command, a pause, a command);
    // connected to the simulator and monitoring.
    void Monitor();
    // Emits count records of each event and waits until their runs completed.
    void RunEvents(int count);
    // Waits until every line of the runs completed so far has reached the message
    // list (and so told the statistics window of them).
    void WaitForTheRunsLines();
    int CompletedRuns() const;

    std::unique_ptr<SimServer> server;
    std::unique_ptr<WindowFixture> fixture;
    int emitted = 0;
};

void StatisticsWindowTest::init() {
    server = std::make_unique<SimServer>();
    std::string error;
    QVERIFY2(server->Start("127.0.0.1", 0, error), error.c_str());
    fixture = std::make_unique<WindowFixture>();
    fixture->Open();
    emitted = 0;
}

void StatisticsWindowTest::cleanup() {
    fixture.reset();
    server.reset();
}

void StatisticsWindowTest::Monitor() {
    fixture->eventTable.AddEvent(L"Trial", L"", L"");
    fixture->eventTable.AddResponse(0, L"SetOutput 1");
    fixture->eventTable.AddEvent(L"Reward", L"4", L"");
    fixture->eventTable.AddResponse(1, L"Dispense 2");
    fixture->eventTable.AddResponse(1, L"-delay 1");
    fixture->eventTable.AddResponse(1, L"Dispense 0");
    fixture->Window().RebuildEventList();
    fixture->Field(ControlId::ServerField)
        ->setText(QStringLiteral("127.0.0.1:%1").arg(server->Port()));
    fixture->Click(fixture->Button(ControlId::ConnectButton));
    fixture->Click(fixture->Button(ControlId::MonitoringButton));
    QVERIFY(fixture->Window().IsMonitoring());
    QTRY_COMPARE_WITH_TIMEOUT(server->OpenStreamCount(), 1, kWait);
}

int StatisticsWindowTest::CompletedRuns() const {
    return static_cast<int>(fixture->statistics.Take(2).total.completed);
}

void StatisticsWindowTest::RunEvents(int count) {
    for (int i = 0; i < count; ++i) {
        server->EmitEvent("Trial", 1, 0);
        server->EmitEvent("Reward", 4, 0);
    }
    emitted += 2 * count;
    QTRY_COMPARE_WITH_TIMEOUT(CompletedRuns(), emitted, kWait);
}

void StatisticsWindowTest::WaitForTheRunsLines() {
    // A run's last line is written before it counts as completed, and the log
    // keeps the order of its lines: one written now comes after all of theirs.
    const QString marker = QStringLiteral("after %1 runs").arg(emitted);
    LogFile::WriteToLog(LOG_NOTICE, marker.toStdWString());
    QTRY_VERIFY_WITH_TIMEOUT(fixture->HasMessage(marker), kWait);
}

void StatisticsWindowTest::ctrlIOpensItBesideAUsableMainWindow() {
    QVERIFY(!fixture->Window().StatisticsWindow());
    fixture->Key(Qt::Key_I, Qt::ControlModifier);
    RunStatisticsDlg* statistics = fixture->Window().StatisticsWindow();
    QVERIFY(statistics);
    QTRY_VERIFY(statistics->isVisible());
    QCOMPARE(statistics->windowTitle(), QStringLiteral("Run Statistics"));
    QVERIFY(!statistics->isModal());
    // The main window still takes the operator's input.
    QApplication::setActiveWindow(&fixture->Window());
    QVERIFY(QTest::qWaitForWindowActive(&fixture->Window()));
    fixture->Click(fixture->Button(ControlId::AddEventButton));
    QCOMPARE(fixture->EventList()->topLevelItemCount(), 1);
    // The window-menu command shows the same window again.
    statistics->hide();
    fixture->Window().OnSysCommand(ControlId::StatisticsCommand);
    QVERIFY(statistics->isVisible());
    QCOMPARE(fixture->Window().StatisticsWindow(), statistics);
}

void StatisticsWindowTest::itShowsTheRoadOfARealSessionAndResetStartsAgain() {
    Monitor();
    RunEvents(20);
    fixture->Window().ShowRunStatistics();
    RunStatisticsDlg* statistics = fixture->Window().StatisticsWindow();
    QTableWidget* table = statistics->Table();
    QCOMPARE(table->rowCount(), 3);  // two events and the totals
    const auto cell = [&](int row, const char* heading) {
        for (int column = 0; column < table->columnCount(); ++column)
            if (table->horizontalHeaderItem(column)->text() == QString::fromUtf8(heading))
                return table->item(row, column)->text();
        return QStringLiteral("no column %1").arg(QString::fromUtf8(heading));
    };
    QCOMPARE(cell(1, "Event String"), QStringLiteral("Reward"));
    QCOMPARE(cell(1, "ID"), QStringLiteral("4"));
    QCOMPARE(cell(1, "TTL"), QString());
    QCOMPARE(cell(0, "Matches"), QStringLiteral("20"));
    QCOMPARE(cell(1, "Completed"), QStringLiteral("20"));
    QCOMPARE(cell(2, "Matches"), QStringLiteral("40"));
    QCOMPARE(cell(2, "Failed"), QStringLiteral("0"));
    QVERIFY(cell(0, "Median µs").toULongLong() > 0);
    QCOMPARE(Sum(statistics->LatencyChart()->Values()), 40.0);
    QCOMPARE(Sum(statistics->RateChart()->Values()), 40.0);

    // More runs while it is open reach it without anyone asking.
    RunEvents(5);
    QTRY_COMPARE_WITH_TIMEOUT(cell(2, "Matches"), QStringLiteral("50"), kWait);

    fixture->Click(statistics->ResetButton());
    QCOMPARE(cell(2, "Matches"), QStringLiteral("0"));
    QCOMPARE(cell(0, "Median µs"), QString());
    QCOMPARE(Sum(statistics->LatencyChart()->Values()), 0.0);
    QCOMPARE(Sum(statistics->RateChart()->Values()), 0.0);
    fixture->Click(fixture->Button(ControlId::ConnectButton));
}

void StatisticsWindowTest::itReadsAtMostTwiceASecondAndNotWhenNothingHappens() {
    Monitor();
    fixture->Window().ShowRunStatistics();
    RunStatisticsDlg* statistics = fixture->Window().StatisticsWindow();
    const int before = statistics->RefreshCount();
    QElapsedTimer elapsed;
    elapsed.start();
    for (int round = 0; round < 15; ++round) {
        RunEvents(2);
        QTest::qWait(60);
    }
    // The last lines of the runs reach the message list, and the window reads once
    // more after them.
    WaitForTheRunsLines();
    QTRY_VERIFY_WITH_TIMEOUT(!statistics->RefreshPending(), kWait);
    const int refreshes = statistics->RefreshCount() - before;
    QVERIFY(refreshes >= 1);
    QVERIFY2(
        refreshes <= elapsed.elapsed() / RunStatisticsDlg::kRefreshIntervalMs + 1,
        qPrintable(QStringLiteral("%1 readings in %2 ms").arg(refreshes).arg(elapsed.elapsed())));
    // Monitoring goes on with nothing arriving: no reading, no timer, for three
    // intervals and more.
    const int idle = statistics->RefreshCount();
    QTest::qWait(1500);
    QCOMPARE(statistics->RefreshCount(), idle);
    QVERIFY(!statistics->RefreshPending());
    fixture->Click(fixture->Button(ControlId::ConnectButton));
}

void StatisticsWindowTest::whileClosedItKeepsNoTimer() {
    Monitor();
    fixture->Window().ShowRunStatistics();
    RunStatisticsDlg* statistics = fixture->Window().StatisticsWindow();
    statistics->close();
    QVERIFY(!statistics->isVisible());
    const int closed = statistics->RefreshCount();
    RunEvents(10);
    WaitForTheRunsLines();
    QCOMPARE(statistics->RefreshCount(), closed);
    QVERIFY(!statistics->RefreshPending());
    // Shown again, it reads at once.
    fixture->Window().ShowRunStatistics();
    QCOMPARE(statistics->RefreshCount(), closed + 1);
    fixture->Click(fixture->Button(ControlId::ConnectButton));
}

void StatisticsWindowTest::theSameNumbersAreServedAtMetrics() {
    QCOMPARE(fixture->Window().ServeMetrics(MetricsAddress{}), 0);  // 127.0.0.1, a free port
    const int port = fixture->Window().MetricsPort();
    QVERIFY(port != 0);
    QTRY_VERIFY(fixture->HasMessage(
        QStringLiteral("MetricsServer::Start() - Metrics are served at http://127.0.0.1:%1/metrics")
            .arg(port)));
    const auto served = [port](const std::string& sample) {
        return HttpGet(port, "/metrics").body.find(sample + "\n") != std::string::npos;
    };
    QVERIFY(served("zelvane_connection_state{state=\"disconnected\"} 1"));
    Monitor();
    RunEvents(3);
    QVERIFY(served("zelvane_connection_state{state=\"monitoring\"} 1"));
    QVERIFY(served("zelvane_matches_total{event=\"0\",string=\"Trial\"} 3"));
    QVERIFY(served("zelvane_runs_completed_total{event=\"1\",string=\"Reward\"} 3"));
    QVERIFY(served("zelvane_pause_lateness_seconds_count{event=\"1\",string=\"Reward\"} 3"));

    // Monitoring off, the operator adds an event: it is served under its label.
    fixture->Click(fixture->Button(ControlId::MonitoringButton));
    QVERIFY(!fixture->Window().IsMonitoring());
    QVERIFY(served("zelvane_connection_state{state=\"connected\"} 1"));
    fixture->Click(fixture->Button(ControlId::AddEventButton));
    QVERIFY(served("zelvane_matches_total{event=\"2\",string=\"Default Event String\"} 0"));
    fixture->Click(fixture->Button(ControlId::ConnectButton));
}

QTEST_MAIN(StatisticsWindowTest)
#include "StatisticsWindowTest.moc"
