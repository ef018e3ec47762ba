// BarChart draws a row of bars with QPainter: a title, the bars scaled to the
// largest (whose value is written at the top of the axis), and labels under the
// gaps between them. The statistics window shows its latency histogram and its
// matches per second with it. It draws what it was last given; it keeps no timer
// and repaints only when given new bars (or when Qt asks).
//
// Owned by its parent widget. User-interface thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class BarChart : public QWidget {
    Q_OBJECT

  public:
    // title: above the bars; unit: after the largest value on the axis.
    BarChart(QString title, QString unit, QWidget* parent = nullptr);

    // values: the bars, left to right. labels: one more than the bars; label i
    // is written under the left edge of bar i (the last one under the right end
    // of the last bar); empty ones are left out. Repaints if anything changed.
    void SetBars(std::vector<double> values, std::vector<QString> labels);
    const std::vector<double>& Values() const { return values; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const QString title;
    const QString unit;
    std::vector<double> values;
    std::vector<QString> labels;
};
