/*
 * Shows run counts for each event and their total in a table, with one chart of latencies and one
 * of recent matches. Refresh takes one snapshot of the statistics and fills the table, both charts
 * and the missed-events label from it. It runs when the window is shown, after a reset, and
 * through NoteActivity, which uses refreshTimer to keep refreshes apart. Between refreshes
 * clockTimer redraws the rate chart alone, and hiding the window stops both timers. PlaceBeside is
 * separate from all this: it works out a position from the rectangles it is given and touches no
 * widget.
 */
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

#include <algorithm>
#include <array>
#include <limits>

namespace {

// The order here is tied to FillRow, which appends nine values to three labels, and to the column
// constants below: index 3 is the first number, 9 and 10 are the two percentiles. Moving or adding
// a column means changing all of them together.
const QStringList kColumns = {
    QStringLiteral("Event String"), QStringLiteral("ID"),        QStringLiteral("TTL"),
    QStringLiteral("Matches"),      QStringLiteral("Completed"), QStringLiteral("Stopped"),
    QStringLiteral("Dropped"),      QStringLiteral("Failed"),    QStringLiteral("Last µs"),
    QStringLiteral("Median µs"),    QStringLiteral("99% µs"),    QStringLiteral("Max µs")};
constexpr int kFirstNumberColumn = 3;
constexpr int kFirstQuantileColumn = 9;
constexpr int kQuantileColumns = 2;

// The mark of a percentile read from the histogram, and why.
const QString kApproximateMark = QStringLiteral("≈");
const QString kApproximateTip =
    QStringLiteral(
        "Approximate: with more than %1 runs the percentiles are read from the latency "
        "histogram, within about 6 %.")
        .arg(RunCounts::kExactLatencies);

// The histogram's bins are LatencyBins'; the first also holds what is faster,
// the last what is slower.
constexpr int kBinsPerDecade = LatencyBins::kPerDecade;
constexpr int kLowestDecade = LatencyBins::kLowestDecade;
constexpr int kHighestDecade = LatencyBins::kHighestDecade;
// Edges enclose the bins on both sides, so there is one bin fewer than edges.
constexpr int kLatencyBins = LatencyBins::kEdges - 1;

std::uint64_t BinEdge(int bin) {
    return LatencyBins::Edge(bin);
}

QString DecadeLabel(int decade) {
    static const QStringList labels = {QStringLiteral("1 µs"),   QStringLiteral("10 µs"),
                                       QStringLiteral("100 µs"), QStringLiteral("1 ms"),
                                       QStringLiteral("10 ms"),  QStringLiteral("100 ms"),
                                       QStringLiteral("1 s")};
    // QStringList::value gives an empty string for an index outside the list, so a decade without
    // a caption leaves its edge unlabelled instead of failing.
    return labels.value(decade);
}

QString Count(std::uint64_t value) {
    return QString::number(value);
}

// The text is blank until a latency has been counted, so that a missing measurement does not read
// as 0 µs. A value taken from the histogram carries the mark in front, such as ≈120.
QString Latency(const RunCounts& counts, double fraction) {
    if (counts.latency.Count() == 0) return QString();
    const QString value = Count(counts.LatencyQuantile(fraction));
    return counts.LatencyQuantileIsExact() ? value : kApproximateMark + value;
}

QString LatencyOrBlank(const RunCounts& counts, std::uint64_t value) {
    return counts.latency.Count() == 0 ? QString() : Count(value);
}

// An ID or TTL as the table has it: empty stands for any.
QString ValueOrAny(const std::wstring& value) {
    return value.empty() ? QStringLiteral("any") : Q(value);
}

}  // namespace

RunStatisticsDlg::RunStatisticsDlg(RunStatistics& statistics, const EventProcessor& eventTable,
                                   QWidget* parent)
    : QDialog(parent), statistics(statistics), eventTable(eventTable), clock(&RunObserver::Now) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Run Statistics"));
    setModal(false);
    CreateControls();
    refreshTimer.setSingleShot(true);
    connect(&refreshTimer, &QTimer::timeout, this, &RunStatisticsDlg::Refresh);
    clockTimer.setInterval(kClockTickMs);
    connect(&clockTimer, &QTimer::timeout, this, &RunStatisticsDlg::OnClockTick);
}

// The new clock counts from the next reading on; nothing is redrawn here. Its readings go to the
// statistics together with the recorded runs, so it must use the same time scale as they do.
void RunStatisticsDlg::SetClock(Clock readClock) {
    clock = std::move(readClock);
}

void RunStatisticsDlg::CreateControls() {
    table = new QTableWidget(0, static_cast<int>(kColumns.size()), this);
    table->setHorizontalHeaderLabels(kColumns);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // This must follow the call for all sections, which would otherwise set column 0 back to
    // fitting its contents. The event string takes whatever width the other columns leave.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);

    latencyChart = new BarChart(QStringLiteral("Latency from arrival to first command (runs)"),
                                QString(), this);
    rateChart = new BarChart(QStringLiteral("Matches per second, last minute"), QString(), this);

    auto* note = new QLabel(
        QStringLiteral("Latency: from the client handing a record over to its run's first "
                       "command leaving."),
        this);
    // Wrapped in a narrow window (beside the main window on a smaller screen).
    note->setWordWrap(true);
    missedLabel = new QLabel(this);
    missedLabel->setObjectName(QStringLiteral("missedEvents"));
    missedLabel->hide();
    resetButton = new QPushButton(QStringLiteral("&Reset"), this);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    // Push buttons in a QDialog are auto-default unless told otherwise, and the Enter key could
    // then press Reset and wipe the counts.
    for (QPushButton* button : {resetButton, closeButton}) button->setAutoDefault(false);
    connect(resetButton, &QPushButton::clicked, this, &RunStatisticsDlg::OnReset);
    // Closing hides the dialog and keeps the object, so hideEvent stops the timers and a later
    // show starts from showEvent.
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

// NoteActivity ignores activity while the window is hidden, so the contents may be out of date by
// now. The widget already counts as visible here, which lets FillRateChart start clockTimer.
void RunStatisticsDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Refresh();
}

void RunStatisticsDlg::hideEvent(QHideEvent* event) {
    refreshTimer.stop();
    clockTimer.stop();
    QDialog::hideEvent(event);
}

// Limits how often a burst of activity redraws the window. The first call after a quiet interval
// refreshes at once; a call sooner than that starts the timer for the rest of the interval, and
// further calls return early because the pending refresh will pick up their counts too. Before the
// first refresh sinceRefresh is invalid, which counts as a full interval gone by.
void RunStatisticsDlg::NoteActivity() {
    if (!isVisible() || refreshTimer.isActive()) return;
    const qint64 since = sinceRefresh.isValid() ? sinceRefresh.elapsed() : kRefreshIntervalMs;
    if (since >= kRefreshIntervalMs) {
        Refresh();
    } else {
        refreshTimer.start(static_cast<int>(kRefreshIntervalMs - since));
    }
}

// The refresh does not wait for the interval, so the operator sees the result of the click
// immediately.
void RunStatisticsDlg::OnReset() {
    statistics.Reset();
    Refresh();
}

void RunStatisticsDlg::Refresh() {
    // A refresh may come from elsewhere while the timer is pending. Stopping it avoids a second
    // refresh right behind this one, and the interval is measured afresh from here.
    refreshTimer.stop();
    sinceRefresh.start();
    ++refreshCount;
    const RunStatistics::Snapshot reading = statistics.Take(eventTable.GetEventCount(), clock());
    FillTable(reading);
    FillLatencyChart(reading.total);
    FillRateChart(reading.matchesPerSecond);
    missedLabel->setVisible(reading.missedEvents > 0);
    if (reading.missedEvents > 0)
        missedLabel->setText(
            QStringLiteral("%1 events were not delivered: Zelvane fell behind the server")
                .arg(reading.missedEvents));
}

void RunStatisticsDlg::FillTable(const RunStatistics::Snapshot& reading) {
    const int events = static_cast<int>(reading.events.size());
    // The total takes the row after the last event: 4 events give 5 rows, with the total in row 4.
    // When events are added, the old total row becomes an event's row, which works because FillRow
    // sets every cell, blank ones included.
    table->setRowCount(events + 1);
    for (int event = 0; event < events; ++event) {
        std::wstring eventString, id, ttl;
        eventTable.GetEventString(event, eventString);
        eventTable.GetEventID(event, id);
        eventTable.GetEventTTL(event, ttl);
        FillRow(event, {Q(eventString), ValueOrAny(id), ValueOrAny(ttl)}, reading.events[event]);
    }
    FillRow(events, {QStringLiteral("Total"), QString(), QString()}, reading.total);
}

// Expects exactly three labels; with the nine values they fill the table's twelve columns.
void RunStatisticsDlg::FillRow(int row, const QStringList& labels, const RunCounts& counts) {
    const QStringList cells = labels + QStringList{Count(counts.matches),
                                                   Count(counts.completed),
                                                   Count(counts.stopped),
                                                   Count(counts.dropped),
                                                   Count(counts.failedCommands),
                                                   LatencyOrBlank(counts, counts.lastLatency),
                                                   Latency(counts, 0.5),
                                                   Latency(counts, 0.99),
                                                   LatencyOrBlank(counts, counts.maxLatency)};
    for (int column = 0; column < cells.size(); ++column) {
        QTableWidgetItem* item = table->item(row, column);
        // A row that setRowCount has just added has no items yet. They are created once, owned by
        // the table, and reused by later refreshes, so the alignment needs setting only here.
        if (!item) {
            item = new QTableWidgetItem;
            if (column >= kFirstNumberColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, column, item);
        }
        if (item->text() != cells[column]) item->setText(cells[column]);
    }
    // The tooltip is also cleared, since percentiles can become exact or blank again after a
    // reset. The items exist by now because the loop above has created any that were missing.
    const bool approximate = counts.latency.Count() != 0 && !counts.LatencyQuantileIsExact();
    for (int column = kFirstQuantileColumn; column < kFirstQuantileColumn + kQuantileColumns;
         ++column)
        table->item(row, column)->setToolTip(approximate ? kApproximateTip : QString());
}

void RunStatisticsDlg::FillLatencyChart(const RunCounts& total) {
    std::vector<double> bars(kLatencyBins);
    for (int bin = 0; bin < kLatencyBins; ++bin) {
        // The two outer bins are widened to 0 and to the largest value, so that very fast and very
        // slow runs still appear in the chart.
        const std::uint64_t low = bin == 0 ? 0 : BinEdge(bin);
        const std::uint64_t high =
            bin == kLatencyBins - 1 ? std::numeric_limits<std::uint64_t>::max() : BinEdge(bin + 1);
        bars[bin] = static_cast<double>(total.latency.CountBetween(low, high));
    }
    // Labels belong to the edges between bars, hence one more than the bars. The lowest decade
    // lands on edge 0 and the next on edge kBinsPerDecade, with the edges between them left blank.
    // The highest decade's edge must not exceed kLatencyBins, or the write would run past the
    // vector.
    std::vector<QString> labels(kLatencyBins + 1);
    for (int decade = kLowestDecade; decade <= kHighestDecade; ++decade)
        labels[(decade - kLowestDecade) * kBinsPerDecade] = DecadeLabel(decade);
    latencyChart->SetBars(std::move(bars), std::move(labels));
}

// As time passes without new runs, only the rate chart changes, so no full snapshot is needed.
// FillRateChart itself stops the timer once the last match has left the chart.
void RunStatisticsDlg::OnClockTick() {
    FillRateChart(statistics.MatchesPerSecond(clock()));
}

void RunStatisticsDlg::FillRateChart(
    const std::array<std::uint64_t, RunStatistics::kRateSeconds>& perSecond) {
    // The chart moves with the clock while the minute holds a match; an empty
    // minute stays empty until the next match, which comes with a log line.
    const bool anyMatch =
        std::any_of(perSecond.begin(), perSecond.end(), [](std::uint64_t n) { return n != 0; });
    // Starting a running QTimer begins its interval again, so frequent refreshes could keep
    // putting off the tick; hence the check. The visibility check keeps a hidden window from
    // ticking.
    if (anyMatch && isVisible() && !clockTimer.isActive()) clockTimer.start();
    if (!anyMatch) clockTimer.stop();
    std::vector<double> bars(perSecond.begin(), perSecond.end());
    std::vector<QString> labels(bars.size() + 1);
    const int seconds = static_cast<int>(bars.size());
    // The bars run from the oldest second to the latest. With 60 of them, edges 0, 15, 30 and 45
    // read -60 s, -45 s, -30 s and -15 s, and edge 60 reads "now".
    for (int tick = 0; tick < seconds; tick += 15)
        labels[tick] = QStringLiteral("-%1 s").arg(seconds - tick);
    labels[seconds] = QStringLiteral("now");
    rateChart->SetBars(std::move(bars), std::move(labels));
}

namespace {

qint64 Area(const QRect& rectangle) {
    // Without the test, a rectangle with both a negative width and a negative height would give a
    // positive area. The product is taken in 64 bits.
    return rectangle.isEmpty() ? 0 : qint64{rectangle.width()} * rectangle.height();
}

// What a window at place hides: of the message list first, then of the rest of
// the main window.
qint64 Hidden(const QRect& place, const QRect& mainFrame, const QRect& messages) {
    // The factor makes one hidden pixel of the message list outweigh the whole main window. For a
    // main window of 100 by 100, covering all of it but no messages scores 10000, while a single
    // message pixel scores at least 10001.
    return Area(place.intersected(messages)) * (Area(mainFrame) + 1) +
           Area(place.intersected(mainFrame));
}

}  // namespace

QRect RunStatisticsDlg::PlaceBeside(const QRect& mainFrame, const QRect& messages,
                                    const QSize& frameSize, const QSize& smallest,
                                    const QRect& available) {
    // A size no larger than the screen's free area keeps the lower limit of each clamp in the
    // fallback below from exceeding its upper limit.
    const QSize size = frameSize.boundedTo(available.size());
    // The room on each side of the main window: right, left, below, above.
    const QRect sides[] = {
        QRect(QPoint(mainFrame.right() + 1, available.top()), available.bottomRight()),
        QRect(available.topLeft(), QPoint(mainFrame.left() - 1, available.bottom())),
        QRect(QPoint(available.left(), mainFrame.bottom() + 1), available.bottomRight()),
        QRect(available.topLeft(), QPoint(available.right(), mainFrame.top() - 1)),
    };
    // Beside it whole, else beside it made smaller (to smallest at least), level
    // with it where the room allows.
    for (const bool whole : {true, false}) {
        // All four sides are tried at full size before any is tried smaller, and the first that
        // fits wins. A side without room has a width or height of zero or less, which fails either
        // test. QRect::right() is the last pixel inside, so the sums add 1 to get the position
        // just past it.
        for (const QRect& room : sides) {
            const QSize fitted = size.boundedTo(room.size());
            const bool fits =
                whole ? fitted == size
                      : fitted.width() >= smallest.width() && fitted.height() >= smallest.height();
            if (!fits) continue;
            // In a room from x 800 to 1919, a window 920 wide may start between 800 and 1000. A
            // main window starting at 0 therefore puts it at 800, right against the room's left
            // edge.
            const QPoint place(
                std::clamp(mainFrame.left(), room.left(), room.right() + 1 - fitted.width()),
                std::clamp(mainFrame.top(), room.top(), room.bottom() + 1 - fitted.height()));
            return QRect(place, fitted);
        }
    }
    // No room beside it: a corner of the screen, or a side of it moved onto the
    // screen, at its size or the smallest, whichever hides the least (at its
    // size when both hide as much).
    QRect best;
    // A negative value means that no place has been measured yet, so the first candidate is always
    // accepted and best is never returned empty-handed. Later ones must hide strictly less, so on
    // a tie the earlier candidate stays.
    qint64 leastHidden = -1;
    for (const QSize& tried : {size, smallest.boundedTo(size)}) {
        const QPoint candidates[] = {
            available.topLeft(),
            {available.right() + 1 - tried.width(), available.top()},
            {available.left(), available.bottom() + 1 - tried.height()},
            {available.right() + 1 - tried.width(), available.bottom() + 1 - tried.height()},
            {mainFrame.right() + 1, mainFrame.top()},
            {mainFrame.left() - tried.width(), mainFrame.top()},
            {mainFrame.left(), mainFrame.bottom() + 1},
            {mainFrame.left(), mainFrame.top() - tried.height()},
        };
        for (const QPoint& candidate : candidates) {
            // The places beside the main window may reach past the screen and are pushed back onto
            // it. On a screen from x 0 to 1919, a window 920 wide meant for x 1600 ends up at
            // 1000.
            const QRect place(QPoint(std::clamp(candidate.x(), available.left(),
                                                available.right() + 1 - tried.width()),
                                     std::clamp(candidate.y(), available.top(),
                                                available.bottom() + 1 - tried.height())),
                              tried);
            const qint64 hidden = Hidden(place, mainFrame, messages);
            if (leastHidden < 0 || hidden < leastHidden) {
                best = place;
                leastHidden = hidden;
            }
        }
    }
    return best;
}
