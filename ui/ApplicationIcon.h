// The application icon, drawn in code so that the window needs no image plugin:
// a teal rounded square with a white pulse line and an amber event dot, the same
// picture as ui/zelvane.svg (installed for the desktop). User-interface thread.
#pragma once

#include <QIcon>

class QPainter;

// Paints the icon into a square of side size at the origin.
void PaintApplicationIcon(QPainter& painter, int size);
// The icon at the usual sizes.
QIcon ApplicationIcon();
