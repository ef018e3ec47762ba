#include "ui/GroupFrame.h"

#include <qdrawutil.h>
#include <QPainter>
#include <QStyle>

#include <algorithm>

GroupFrame::GroupFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QRect GroupFrame::CaptionRect() const {
    // The caption starts one average character in from the frame's left edge.
    const QFontMetrics metrics = fontMetrics();
    const int left = metrics.averageCharWidth();
    const int width = std::min(metrics.horizontalAdvance(title()), this->width() - 2 * left);
    return QRect(left, 0, std::max(0, width), metrics.height());
}

QRect GroupFrame::FrameRect() const {
    const int top = fontMetrics().height() / 2;
    return QRect(0, top, width(), height() - top);
}

void GroupFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect caption = CaptionRect();
    const int gap = fontMetrics().averageCharWidth() / 3 + 1;

    // The frame's top line stops on either side of the caption.
    painter.save();
    painter.setClipRegion(QRegion(rect()) - caption.adjusted(-gap, 0, gap, 0));
    // An etched line, drawn here: styles place their own group-box frame below
    // the caption.
    qDrawShadeRect(&painter, FrameRect(), palette(), true, 1, 0);
    painter.restore();

    style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          palette(), isEnabled(), title(), QPalette::WindowText);
}
