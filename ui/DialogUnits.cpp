/*
 * Measures a font into two base sizes that every conversion then reads. Positions and sizes all
 * pass through X and Y, so rounding is decided there alone.
 */
#include "ui/DialogUnits.h"

#include "ui/DialogResource.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

DialogUnits::DialogUnits(const QFont& font, const DialogTemplate* fitLabelsOf) {
    const QFontMetrics metrics(font);
    // The average over 52 letters, rounded to the nearest pixel.
    const int total = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
    // In integer steps, a total of 390 gives 15, then 16 / 2 = 8: the average 7.5 rounded up.
    baseWidth = std::max(1, (total / 26 + 1) / 2);
    baseHeight = std::max(1, metrics.height());
    if (!fitLabelsOf) return;
    for (const ControlTemplate& control : fitLabelsOf->controls) {
        if (control.kind != ControlKind::Label || control.width <= 0) continue;
        const int text = metrics.horizontalAdvance(QString::fromLatin1(control.caption)) + 1;
        // A 40-unit label whose text takes 81 pixels needs a base of 8.1; the largest need wins.
        baseWidth = std::max(baseWidth, text * 4.0 / control.width);
    }
}

int DialogUnits::X(int units) const {
    return static_cast<int>(std::lround(units * baseWidth / 4));
}
int DialogUnits::Y(int units) const {
    return static_cast<int>(std::floor(units * baseHeight / 8));
}

DialogUnits DialogUnits::Scaled(double factor) const {
    DialogUnits scaled = *this;
    scaled.baseWidth *= factor;
    scaled.baseHeight *= factor;
    return scaled;
}

QRect DialogUnits::ToPixels(int left, int top, int width, int height) const {
    // Convert the edges, not the extent, so that adjacent controls stay adjacent.
    const int x = X(left);
    const int y = Y(top);
    // With a base width of 7, left 10 and width 65 give edges 18 and 131, so 113 pixels;
    // converting 65 alone would give 114 and overlap the neighbour.
    return QRect(x, y, X(left + width) - x, Y(top + height) - y);
}

QSize DialogUnits::ToPixels(int width, int height) const {
    return QSize(X(width), Y(height));
}
