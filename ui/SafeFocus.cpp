/*
 * Samples the focus at construction and judges it at destruction; a control deleted meanwhile
 * reads null and moves nothing.
 */
#include "ui/SafeFocus.h"

SafeFocus::SafeFocus(QWidget& window, QWidget& fallback)
    : fallback(fallback), focused(window.focusWidget()) {}

SafeFocus::~SafeFocus() {
    if (!focused) return;
    if (focused->isEnabled() && focused->isVisible()) return;
    if (fallback.isEnabled() && fallback.isVisible()) fallback.setFocus(Qt::OtherFocusReason);
}
