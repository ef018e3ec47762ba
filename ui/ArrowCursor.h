// Gives a modal dialog opened under a WaitCursor the normal arrow back, for as
// long as the object lives; does nothing when no cursor override is set.
// User-interface thread only.
#pragma once

#include <QApplication>
#include <QCursor>

class ArrowCursor {
  public:
    ArrowCursor() : active(QApplication::overrideCursor() != nullptr) {
        if (active) QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    }
    ~ArrowCursor() {
        if (active) QApplication::restoreOverrideCursor();
    }
    ArrowCursor(const ArrowCursor&) = delete;
    ArrowCursor& operator=(const ArrowCursor&) = delete;

  private:
    bool active;
};
