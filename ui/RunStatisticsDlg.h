// RunStatisticsDlg is the "Run Statistics" window: a modeless window beside the
// main window with a table of the events in table order (string, ID, TTL,
// matches, runs completed, stopped and dropped, failed commands, and the latency
// from a record's arrival to its run's first command: last, median, 99th
// percentile, largest), a histogram of that latency over the session, the
// matches per second over the last minute, and a Reset button that starts the
// counts again. An empty ID or TTL reads "any". The percentiles of an event are
// exact while it has few runs (RunCounts::kExactLatencies); above that they are
// read from the histogram and marked "≈", with a tooltip that says so.
//
// Its numbers are readings of the process's RunStatistics, which the road fills
// without waiting for anyone; reading them never holds up a worker or the
// reader. It refreshes when it is shown and when the main window tells it that
// something happened on the road (NoteActivity), at most twice a second. The
// matches per second also move with the clock while it is shown: a timer ticks
// once a second while the last minute holds a match, and stops when the minute
// is empty. While it is hidden it keeps no timer and never wakes.
//
// Ownership: owned by the main window (its Qt parent); borrows the statistics and
// the event table, which outlive the window. User-interface thread only.
#pragma once

#include "core/EventProcessor.h"
#include "core/RunStatistics.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <functional>

class BarChart;
class QLabel;
class QPushButton;
class QTableWidget;

class RunStatisticsDlg : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kRefreshIntervalMs = 500;
    static constexpr int kClockTickMs = 1000;
    // The least size the window is given to stand beside the main window rather
    // than over it.
    static constexpr QSize kSmallestBeside{440, 360};
    // Microseconds since 1970, the clock of the statistics.
    using Clock = std::function<std::uint64_t()>;

    RunStatisticsDlg(RunStatistics& statistics, const EventProcessor& eventTable,
                     QWidget* parent = nullptr);

    // Something happened on the road: refresh now, or at the end of the refresh
    // interval, if the window is shown. Costs nothing while it is hidden.
    void NoteActivity();
    // The Reset button: every count starts again from 0.
    void OnReset();

    // The clock the window reads the last minute by (RunObserver::Now unless a
    // test gives another).
    void SetClock(Clock readClock);
    // The clock's tick: the matches per second move on to the minute up to now.
    void OnClockTick();
    // Where the window goes (its frame) beside main, a window with its frame at
    // mainFrame and its message list at messages, on a screen whose free area is
    // available: to the right of it, else to its left, below or above it, where
    // the whole window fits; else there made smaller, down to smallest; on a
    // screen too small for that, where it hides the least of the message list,
    // then of the rest of main, at its size or the smallest.
    static QRect PlaceBeside(const QRect& mainFrame, const QRect& messages, const QSize& frameSize,
                             const QSize& smallest, const QRect& available);

    // For tests: the parts, and how often the window has read the statistics.
    QTableWidget* Table() const { return table; }
    BarChart* LatencyChart() const { return latencyChart; }
    BarChart* RateChart() const { return rateChart; }
    QPushButton* ResetButton() const { return resetButton; }
    int RefreshCount() const { return refreshCount; }
    bool RefreshPending() const { return refreshTimer.isActive(); }
    bool ClockTicking() const { return clockTimer.isActive(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void CreateControls();
    void Refresh();
    void FillTable(const RunStatistics::Snapshot& reading);
    void FillRow(int row, const QStringList& labels, const RunCounts& counts);
    void FillLatencyChart(const RunCounts& total);
    void FillRateChart(const std::array<std::uint64_t, RunStatistics::kRateSeconds>& perSecond);

    RunStatistics& statistics;
    const EventProcessor& eventTable;

    QTableWidget* table = nullptr;
    BarChart* latencyChart = nullptr;
    BarChart* rateChart = nullptr;
    QPushButton* resetButton = nullptr;
    QLabel* missedLabel = nullptr;  // events the server did not deliver; hidden at 0

    // The refresh that waits for the end of the interval (single shot), and the
    // time since the last one.
    QTimer refreshTimer;
    QElapsedTimer sinceRefresh;
    int refreshCount = 0;
    // Ticks while the window is shown and its last minute holds a match.
    QTimer clockTimer;
    Clock clock;
};
