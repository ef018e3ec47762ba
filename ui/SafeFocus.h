// SafeFocus keeps a window's keyboard focus where the operator expects it while
// a step enables and disables controls. Qt passes the focus of a control being
// disabled or hidden on to the next one in the tab order, where a following
// Space or Return would press a button the operator never chose (Clear Message
// Window after Stop Monitoring, say). Made before the step, a SafeFocus notes
// the control that has the focus; when it goes, and that control can no longer
// take the focus, the focus goes to the fallback control instead (the event
// list). A control that still can keeps it.
//
// Scoped (one step); borrows the window and the fallback, which outlive it.
// User-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class SafeFocus {
  public:
    SafeFocus(QWidget& window, QWidget& fallback);
    ~SafeFocus();
    SafeFocus(const SafeFocus&) = delete;
    SafeFocus& operator=(const SafeFocus&) = delete;

  private:
    QWidget& fallback;
    QPointer<QWidget> focused;  // the window's focus control before the step
};
