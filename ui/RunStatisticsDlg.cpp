#include "ui/RunStatisticsDlg.h"

#include "core/LatencyBins.h"
#include "ui/BarChart.h"
#include "ui/QtText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <limits>

namespace {

const QStringList kColumns = {
    QStringLiteral("Event String"), QStringLiteral("ID"),        QStringLiteral("TTL"),
    QStringLiteral("Matches"),      QStringLiteral("Completed"), QStringLiteral("Stopped"),
    QStringLiteral("Dropped"),      QStringLiteral("Failed"),    QStringLiteral("Last µs"),
    QStringLiteral("Median µs"),    QStringLiteral("99% µs")};
constexpr int kFirstNumberColumn = 3;

// The histogram's bins are LatencyBins'; the first also holds what is faster,
// the last what is slower.
constexpr int kBinsPerDecade = LatencyBins::kPerDecade;
constexpr int kLowestDecade = LatencyBins::kLowestDecade;
constexpr int kHighestDecade = LatencyBins::kHighestDecade;
constexpr int kLatencyBins = LatencyBins::kEdges - 1;

std::uint64_t BinEdge(int bin) {
    return LatencyBins::Edge(bin);
}

QString DecadeLabel(int decade) {
    static const QStringList labels = {QStringLiteral("1 µs"),   QStringLiteral("10 µs"),
                                       QStringLiteral("100 µs"), QStringLiteral("1 ms"),
                                       QStringLiteral("10 ms"),  QStringLiteral("100 ms"),
                                       QStringLiteral("1 s")};
    return labels.value(decade);
}

QString Count(std::uint64_t value) {
    return QString::number(value);
}

QString Latency(const RunCounts& counts, double fraction) {
    return counts.latency.Count() == 0 ? QString() : Count(counts.LatencyQuantile(fraction));
}

}  // namespace

RunStatisticsDlg::RunStatisticsDlg(RunStatistics& statistics, const EventProcessor& eventTable,
                                   QWidget* parent)
    : QDialog(parent), statistics(statistics), eventTable(eventTable) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Run Statistics"));
    setModal(false);
    CreateControls();
    refreshTimer.setSingleShot(true);
    connect(&refreshTimer, &QTimer::timeout, this, &RunStatisticsDlg::Refresh);
}

void RunStatisticsDlg::CreateControls() {
    table = new QTableWidget(0, static_cast<int>(kColumns.size()), this);
    table->setHorizontalHeaderLabels(kColumns);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);

    latencyChart = new BarChart(QStringLiteral("Latency from arrival to first command (runs)"),
                                QString(), this);
    rateChart = new BarChart(QStringLiteral("Matches per second, last minute"), QString(), this);

    auto* note = new QLabel(
        QStringLiteral("Latency: from the client handing a record over to its run's first "
                       "command leaving."),
        this);
    missedLabel = new QLabel(this);
    missedLabel->setObjectName(QStringLiteral("missedEvents"));
    missedLabel->hide();
    resetButton = new QPushButton(QStringLiteral("&Reset"), this);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* button : {resetButton, closeButton}) button->setAutoDefault(false);
    connect(resetButton, &QPushButton::clicked, this, &RunStatisticsDlg::OnReset);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::hide);

    auto* charts = new QHBoxLayout;
    charts->addWidget(latencyChart);
    charts->addWidget(rateChart);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(note, 1);
    buttons->addWidget(resetButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table, 3);
    layout->addLayout(charts, 2);
    layout->addWidget(missedLabel);
    layout->addLayout(buttons);
    resize(920, 600);
}

void RunStatisticsDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Refresh();
}

void RunStatisticsDlg::hideEvent(QHideEvent* event) {
    refreshTimer.stop();
    QDialog::hideEvent(event);
}

void RunStatisticsDlg::NoteActivity() {
    if (!isVisible() || refreshTimer.isActive()) return;
    const qint64 since = sinceRefresh.isValid() ? sinceRefresh.elapsed() : kRefreshIntervalMs;
    if (since >= kRefreshIntervalMs) {
        Refresh();
    } else {
        refreshTimer.start(static_cast<int>(kRefreshIntervalMs - since));
    }
}

void RunStatisticsDlg::OnReset() {
    statistics.Reset();
    Refresh();
}

void RunStatisticsDlg::Refresh() {
    refreshTimer.stop();
    sinceRefresh.start();
    ++refreshCount;
    const RunStatistics::Snapshot reading = statistics.Take(eventTable.GetEventCount());
    FillTable(reading);
    FillLatencyChart(reading.total);
    FillRateChart(reading);
    missedLabel->setVisible(reading.missedEvents > 0);
    if (reading.missedEvents > 0)
        missedLabel->setText(
            QStringLiteral("%1 events were not delivered: Zelvane fell behind the server")
                .arg(reading.missedEvents));
}

void RunStatisticsDlg::FillTable(const RunStatistics::Snapshot& reading) {
    const int events = static_cast<int>(reading.events.size());
    table->setRowCount(events + 1);
    for (int event = 0; event < events; ++event) {
        std::wstring eventString, id, ttl;
        eventTable.GetEventString(event, eventString);
        eventTable.GetEventID(event, id);
        eventTable.GetEventTTL(event, ttl);
        FillRow(event, {Q(eventString), Q(id), Q(ttl)}, reading.events[event]);
    }
    FillRow(events, {QStringLiteral("Total"), QString(), QString()}, reading.total);
}

void RunStatisticsDlg::FillRow(int row, const QStringList& labels, const RunCounts& counts) {
    const QStringList cells =
        labels + QStringList{Count(counts.matches),
                             Count(counts.completed),
                             Count(counts.stopped),
                             Count(counts.dropped),
                             Count(counts.failedCommands),
                             counts.latency.Count() == 0 ? QString() : Count(counts.lastLatency),
                             Latency(counts, 0.5),
                             Latency(counts, 0.99)};
    for (int column = 0; column < cells.size(); ++column) {
        QTableWidgetItem* item = table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            if (column >= kFirstNumberColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, column, item);
        }
        if (item->text() != cells[column]) item->setText(cells[column]);
    }
}

void RunStatisticsDlg::FillLatencyChart(const RunCounts& total) {
    std::vector<double> bars(kLatencyBins);
    for (int bin = 0; bin < kLatencyBins; ++bin) {
        const std::uint64_t low = bin == 0 ? 0 : BinEdge(bin);
        const std::uint64_t high =
            bin == kLatencyBins - 1 ? std::numeric_limits<std::uint64_t>::max() : BinEdge(bin + 1);
        bars[bin] = static_cast<double>(total.latency.CountBetween(low, high));
    }
    std::vector<QString> labels(kLatencyBins + 1);
    for (int decade = kLowestDecade; decade <= kHighestDecade; ++decade)
        labels[(decade - kLowestDecade) * kBinsPerDecade] = DecadeLabel(decade);
    latencyChart->SetBars(std::move(bars), std::move(labels));
}

void RunStatisticsDlg::FillRateChart(const RunStatistics::Snapshot& reading) {
    std::vector<double> bars(reading.matchesPerSecond.begin(), reading.matchesPerSecond.end());
    std::vector<QString> labels(bars.size() + 1);
    const int seconds = static_cast<int>(bars.size());
    for (int tick = 0; tick < seconds; tick += 15)
        labels[tick] = QStringLiteral("-%1 s").arg(seconds - tick);
    labels[seconds] = QStringLiteral("now");
    rateChart->SetBars(std::move(bars), std::move(labels));
}
