// Converts dialog units to pixels for one font, by the rule of dialog templates:
// a horizontal unit is a quarter of the font's average character width (measured
// over "A".."Z" and "a".."z"), a vertical unit an eighth of its height.
//
// Fonts differ in shape from the one the layout was drawn for, so a template can
// also be given: the horizontal unit then grows, where needed, until every label
// caption of the template fits its rectangle.
// Value type; use it on the user-interface thread (it measures with QFontMetrics).
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

struct DialogTemplate;

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font, const DialogTemplate* fitLabelsOf = nullptr);

    // These units made factor times as large (a window shrunk to fit its screen
    // keeps its proportions exactly).
    DialogUnits Scaled(double factor) const;

    QRect ToPixels(int left, int top, int width, int height) const;
    QSize ToPixels(int width, int height) const;

    // Pixels per 4 horizontal units and per 8 vertical units.
    double BaseWidth() const { return baseWidth; }
    double BaseHeight() const { return baseHeight; }

  private:
    int X(int units) const;
    int Y(int units) const;

    double baseWidth;
    double baseHeight;
};
