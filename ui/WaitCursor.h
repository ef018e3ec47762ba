// Shows the application's busy cursor while the window loads or saves a setup;
// the cursor returns when the object goes. User-interface thread only.
#pragma once

#include <QApplication>
#include <QCursor>

class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
