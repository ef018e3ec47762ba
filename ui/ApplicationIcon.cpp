/*
 * Paints the icon as vector shapes on a fixed grid and lets the painter's scale fit them to the
 * wanted size. ApplicationIcon runs the same painting once for each pixmap size, so small icons
 * are drawn afresh rather than shrunk from a large one.
 */
#include "ui/ApplicationIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

void PaintApplicationIcon(QPainter& painter, int size) {
    // Drawn on a 64-unit grid, as the SVG.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale too: at size 16 the factor is 0.25 and the 5-unit line is 1.25 pixels wide.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x6f, 0x78));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    QPainterPath pulse;
    pulse.moveTo(10, 38);
    pulse.lineTo(22, 38);
    pulse.lineTo(28, 18);
    pulse.lineTo(36, 48);
    pulse.lineTo(42, 38);
    pulse.lineTo(54, 38);
    QPen line(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pulse);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf2, 0xa9, 0x00));
    painter.drawEllipse(QPointF(48, 18), 6, 6);
    painter.restore();
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        // A new pixmap's content is undefined, and the corners outside the rounded square are
        // never painted.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        PaintApplicationIcon(painter, size);
        // Painting must end before the pixmap is handed on.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
