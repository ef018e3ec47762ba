/*
 * Keeps one set of bars and labels and lays the whole chart out again from the widget's current
 * size and font at each paint. SetBars stores new data and asks for a repaint; paintEvent then
 * draws title, axes, bars and labels in that order. Bars and labels take their horizontal
 * positions from one edge function, which keeps each label on the boundary it names.
 */
#include "ui/BarChart.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kMargin = 6;

QString Number(double value) {
    // Whole numbers and values from 100 up are shown without decimals, others with one: 7 gives
    // "7", 12.34 gives "12.3", 250.6 gives "251".
    return value >= 100 || value == static_cast<long long>(value)
               ? QString::number(static_cast<long long>(value + 0.5))
               : QString::number(value, 'f', 1);
}

}  // namespace

BarChart::BarChart(QString title, QString unit, QWidget* parent)
    : QWidget(parent), title(std::move(title)), unit(std::move(unit)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BarChart::SetBars(std::vector<double> newValues, std::vector<QString> newLabels) {
    // Callers may pass the same data repeatedly at no cost in repaints.
    if (newValues == values && newLabels == labels) return;
    values = std::move(newValues);
    labels = std::move(newLabels);
    update();
}

QSize BarChart::sizeHint() const {
    return {360, 180};
}

QSize BarChart::minimumSizeHint() const {
    return {200, 120};
}

void BarChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().text().color());
    painter.drawText(QRect(kMargin, kMargin, width() - 2 * kMargin, line), Qt::AlignLeft, title);

    const double largest = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    const QString top = Number(largest) + (unit.isEmpty() ? QString() : QStringLiteral(" ") + unit);
    // The plot starts to the right of the widest axis text, so a longer top value narrows the
    // bars.
    const int axisLeft = kMargin + metrics.horizontalAdvance(top) + kMargin;
    // The height leaves room for two text lines, the title above and the labels below, and for
    // four margins.
    const QRect plot(axisLeft, kMargin + line + kMargin, width() - axisLeft - kMargin,
                     height() - 3 * kMargin - 2 * line - kMargin);
    // A widget too small for a plot shows just its title.
    if (plot.width() <= 0 || plot.height() <= 0) return;

    painter.drawText(QRect(kMargin, plot.top() - line / 2, axisLeft - 2 * kMargin, line),
                     Qt::AlignRight, top);
    painter.drawText(QRect(kMargin, plot.bottom() - line / 2, axisLeft - 2 * kMargin, line),
                     Qt::AlignRight, QStringLiteral("0"));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());

    const int count = static_cast<int>(values.size());
    if (count == 0) return;
    // Multiplying before dividing spreads the rounding: 100 pixels for 3 bars give edges 0, 33, 66
    // and 100 from the left, so the last bar ends exactly at the plot's edge. The return above
    // keeps count from being 0.
    const auto edge = [&](int bar) { return plot.left() + plot.width() * bar / count; };
    // When the largest value is 0 there is nothing to scale by; the axes and labels are still
    // drawn.
    if (largest > 0) {
        const QColor fill = palette().highlight().color();
        for (int bar = 0; bar < count; ++bar) {
            // Rounded to the nearest pixel: 10 out of a largest 40 in a plot 100 high gives 25. A
            // bar that rounds to 0 is skipped.
            const int height = static_cast<int>(plot.height() * values[bar] / largest + 0.5);
            if (height == 0) continue;
            // The extra pixel separates neighbouring bars; the width below is kept to at least 1,
            // so bars stay visible when they are crowded.
            const int left = edge(bar) + 1;
            painter.fillRect(
                QRect(left, plot.bottom() - height, std::max(1, edge(bar + 1) - left), height),
                fill);
        }
    }
    // tick may equal count, since the last label belongs to the right end of the last bar; labels
    // beyond that are ignored.
    for (int tick = 0; tick < static_cast<int>(labels.size()) && tick <= count; ++tick) {
        if (labels[tick].isEmpty()) continue;
        const int x = edge(tick);
        painter.drawLine(x, plot.bottom(), x, plot.bottom() + kMargin / 2);
        const int labelWidth = metrics.horizontalAdvance(labels[tick]);
        const int left = std::clamp(x - labelWidth / 2, 0, width() - labelWidth);
        painter.drawText(QRect(left, plot.bottom() + kMargin, labelWidth, line), Qt::AlignLeft,
                         labels[tick]);
    }
}
