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
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <numeric>

namespace {

constexpr int kWait = 10000;

constexpr std::uint64_t kSecond = 1'000'000;
constexpr std::uint64_t kStart = 1'765'000'000 * kSecond;  // a whole second, in microseconds

double Sum(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0);
}

// The cell of a row under a column heading.
QTableWidgetItem* Cell(const QTableWidget& table, int row, const QString& heading) {
    for (int column = 0; column < table.columnCount(); ++column)
        if (table.horizontalHeaderItem(column)->text() == heading) return table.item(row, column);
    return nullptr;
}

QString CellText(const QTableWidget& table, int row, const char* heading) {
    const QTableWidgetItem* item = Cell(table, row, QString::fromUtf8(heading));
    return item ? item->text() : QStringLiteral("no column %1").arg(QString::fromUtf8(heading));
}

// Runs of event told as the road tells them: latencies[i] from the arrival of
// run first + i to its first command.
void TellRuns(RunStatistics& statistics, int event, std::uint64_t first,
              const std::vector<std::uint64_t>& latencies) {
    for (size_t i = 0; i < latencies.size(); ++i) {
        const std::uint64_t run = first + i;
        const std::uint64_t arrival = kStart + run * 10'000;
        statistics.OnMatch(event, run, "E", 0, 0, arrival, arrival, arrival);
        statistics.OnCommand(event, run, L"Go", true, L"OK", 0, arrival + latencies[i],
                             arrival + latencies[i] + 5);
        statistics.OnComplete(event, run, arrival + latencies[i] + 5);
    }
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
    void theLastMinuteMovesWithTheClockWhileShown();
    void emptyValuesReadAnyAndPercentilesSayWhetherExact();
    void itGoesBesideTheMainWindowOrWhereItHidesTheLeast_data();
    void itGoesBesideTheMainWindowOrWhereItHidesTheLeast();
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
    // On the screen, beside the main window (in the middle of the screen), over
    // none of it.
    QVERIFY(statistics->screen()->availableGeometry().contains(statistics->frameGeometry()));
    QVERIFY(!statistics->frameGeometry().intersects(fixture->Window().frameGeometry()));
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
    const auto cell = [&](int row, const char* heading) { return CellText(*table, row, heading); };
    QCOMPARE(cell(1, "Event String"), QStringLiteral("Reward"));
    QCOMPARE(cell(1, "ID"), QStringLiteral("4"));
    QCOMPARE(cell(1, "TTL"), QStringLiteral("any"));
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
    QVERIFY(!statistics->ClockTicking());
    // Shown again, it reads at once.
    fixture->Window().ShowRunStatistics();
    QCOMPARE(statistics->RefreshCount(), closed + 1);
    fixture->Click(fixture->Button(ControlId::ConnectButton));
}

void StatisticsWindowTest::theLastMinuteMovesWithTheClockWhileShown() {
    fixture->eventTable.AddEvent(L"Trial", L"", L"");
    RunStatisticsDlg statistics(fixture->statistics, fixture->eventTable);
    std::uint64_t now = kStart + kSecond / 2;
    statistics.SetClock([&now] { return now; });
    TellRuns(fixture->statistics, 0, 0, {100});
    statistics.show();
    const auto bars = [&] { return statistics.RateChart()->Values(); };
    QCOMPARE(bars().size(), size_t{RunStatistics::kRateSeconds});
    QCOMPARE(bars().back(), 1.0);
    QVERIFY(statistics.ClockTicking());

    // Monitoring stopped: no line arrives, and the minute still moves on.
    now += 30 * kSecond;
    QTRY_COMPARE_WITH_TIMEOUT(bars()[RunStatistics::kRateSeconds - 1 - 30], 1.0,
                              2 * RunStatisticsDlg::kClockTickMs);
    QCOMPARE(bars().back(), 0.0);
    // Once the match is more than a minute old the chart is empty, and the clock
    // stops until the next match.
    now += 30 * kSecond;
    statistics.OnClockTick();
    QCOMPARE(Sum(bars()), 0.0);
    QVERIFY(!statistics.ClockTicking());
    TellRuns(fixture->statistics, 0, 1, {100});
    now = kStart + kSecond / 2;
    statistics.NoteActivity();
    QTRY_VERIFY(statistics.ClockTicking());
    QCOMPARE(bars().back(), 2.0);  // the second of both matches
    statistics.hide();
    QVERIFY(!statistics.ClockTicking());
}

void StatisticsWindowTest::emptyValuesReadAnyAndPercentilesSayWhetherExact() {
    fixture->eventTable.AddEvent(L"Trial", L"", L"");
    fixture->eventTable.AddEvent(L"Lever", L"4", L"");
    TellRuns(fixture->statistics, 0, 0, {500, 100, 400, 200, 300});
    std::vector<std::uint64_t> many;
    for (int run = 0; run <= RunCounts::kExactLatencies; ++run) many.push_back(1001 + 7 * run);
    TellRuns(fixture->statistics, 1, 0, many);
    RunStatisticsDlg statistics(fixture->statistics, fixture->eventTable);
    statistics.show();
    const QTableWidget& table = *statistics.Table();
    const auto cell = [&](int row, const char* heading) { return CellText(table, row, heading); };

    QCOMPARE(cell(0, "ID"), QStringLiteral("any"));
    QCOMPARE(cell(0, "TTL"), QStringLiteral("any"));
    QCOMPARE(cell(1, "ID"), QStringLiteral("4"));
    QCOMPARE(cell(1, "TTL"), QStringLiteral("any"));
    QCOMPARE(cell(2, "ID"), QString());  // the totals
    // Five runs: exact, unmarked.
    QCOMPARE(cell(0, "Median µs"), QStringLiteral("300"));
    QCOMPARE(cell(0, "99% µs"), QStringLiteral("500"));
    QCOMPARE(cell(0, "Max µs"), QStringLiteral("500"));
    QCOMPARE(cell(0, "Last µs"), QStringLiteral("300"));
    QCOMPARE(Cell(table, 0, QStringLiteral("Median µs"))->toolTip(), QString());
    // More runs than are kept one by one: marked, and the tooltip says why.
    for (const char* heading : {"Median µs", "99% µs"}) {
        QVERIFY2(cell(1, heading).startsWith(QStringLiteral("≈")), qPrintable(cell(1, heading)));
        QVERIFY(Cell(table, 1, QString::fromUtf8(heading))->toolTip().contains("Approximate"));
        QVERIFY(cell(2, heading).startsWith(QStringLiteral("≈")));
    }
    QCOMPARE(cell(1, "Max µs"), QString::number(many.back()));
    QCOMPARE(cell(2, "Max µs"), QString::number(many.back()));
}

void StatisticsWindowTest::itGoesBesideTheMainWindowOrWhereItHidesTheLeast_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("place");
    // The window is 400x300, at least 200x150; the main window's message list is
    // its lower half.
    QTest::newRow("right of it") << QRect(0, 0, 500, 400) << QRect(0, 0, 1920, 1080)
                                 << QRect(500, 0, 400, 300);
    QTest::newRow("left of it, at the screen's right")
        << QRect(1400, 100, 500, 400) << QRect(0, 0, 1920, 1080) << QRect(1000, 100, 400, 300);
    QTest::newRow("below it, on a narrow screen")
        << QRect(0, 0, 700, 400) << QRect(0, 0, 800, 1000) << QRect(0, 400, 400, 300);
    QTest::newRow("beside it, made narrower")
        << QRect(0, 0, 1600, 900) << QRect(0, 0, 1920, 1080) << QRect(1600, 0, 320, 300);
    QTest::newRow("screen with a panel")
        << QRect(0, 30, 500, 400) << QRect(0, 30, 1920, 1050) << QRect(500, 30, 400, 300);
    // No room beside it: over the least of its message list, then of the rest, at
    // the smallest size if that hides less.
    QTest::newRow("screen too small")
        << QRect(0, 0, 700, 500) << QRect(0, 0, 800, 600) << QRect(600, 0, 200, 150);
    QTest::newRow("screen too small, main window in a corner")
        << QRect(0, 0, 500, 400) << QRect(0, 0, 800, 500) << QRect(500, 0, 300, 300);
    QTest::newRow("main window in the middle")
        << QRect(300, 200, 1300, 800) << QRect(0, 0, 1920, 1080) << QRect(1600, 200, 320, 300);
}

void StatisticsWindowTest::itGoesBesideTheMainWindowOrWhereItHidesTheLeast() {
    QFETCH(QRect, main);
    QFETCH(QRect, screen);
    QFETCH(QRect, place);
    const QRect messages(main.left(), main.top() + main.height() / 2, main.width(),
                         main.height() / 2);
    const QRect found =
        RunStatisticsDlg::PlaceBeside(main, messages, QSize(400, 300), QSize(200, 150), screen);
    QCOMPARE(found, place);
    QVERIFY(screen.contains(found));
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
