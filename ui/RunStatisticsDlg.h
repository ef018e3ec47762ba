// RunStatisticsDlg is the "Run Statistics" window: a modeless window beside the
// main window with a table of the events in table order (string, ID, TTL,
// matches, runs completed, stopped and dropped, failed commands, and the latency
// from a record's arrival to its run's first command: last, median, 99th
// percentile), a histogram of that latency over the session, the matches per
// second over the last minute, and a Reset button that starts the counts again.
//
// Its numbers are readings of the process's RunStatistics, which the road fills
// without waiting for anyone; reading them never holds up a worker or the
// reader. It refreshes when it is shown and when the main window tells it that
// something happened on the road (NoteActivity), at most twice a second: while it
// is hidden, and while nothing happens, it keeps no timer and never wakes.
//
// Ownership: owned by the main window (its Qt parent); borrows the statistics and
// the event table, which outlive the window. User-interface thread only.
#pragma once

#include "core/EventProcessor.h"
#include "core/RunStatistics.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

class BarChart;
class QLabel;
class QPushButton;
class QTableWidget;

class RunStatisticsDlg : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kRefreshIntervalMs = 500;

    RunStatisticsDlg(RunStatistics& statistics, const EventProcessor& eventTable,
                     QWidget* parent = nullptr);

    // Something happened on the road: refresh now, or at the end of the refresh
    // interval, if the window is shown. Costs nothing while it is hidden.
    void NoteActivity();
    // The Reset button: every count starts again from 0.
    void OnReset();

    // For tests: the parts, and how often the window has read the statistics.
    QTableWidget* Table() const { return table; }
    BarChart* LatencyChart() const { return latencyChart; }
    BarChart* RateChart() const { return rateChart; }
    QPushButton* ResetButton() const { return resetButton; }
    int RefreshCount() const { return refreshCount; }
    bool RefreshPending() const { return refreshTimer.isActive(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void CreateControls();
    void Refresh();
    void FillTable(const RunStatistics::Snapshot& reading);
    void FillRow(int row, const QStringList& labels, const RunCounts& counts);
    void FillLatencyChart(const RunCounts& total);
    void FillRateChart(const RunStatistics::Snapshot& reading);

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
};
