/*
 * Overlays a list with a child widget masked down to a ring, and drives its size and visibility
 * from the list's own events.
 */
#include "ui/ListFocusFrame.h"

#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QPainter>
#include <QRegion>

ListFocusFrame::ListFocusFrame(QAbstractScrollArea& list) : QWidget(&list), list(list) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    FollowListSize();
    list.installEventFilter(this);
}

void ListFocusFrame::FollowListSize() {
    const QRect whole = list.rect();
    setGeometry(whole);
    // Only the ring is this widget's: repaints inside the list never reach it.
    const QRect inside = whole.adjusted(FrameWidth, FrameWidth, -FrameWidth, -FrameWidth);
    setMask(QRegion(whole).subtracted(QRegion(inside)));
}

bool ListFocusFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &list) return false;
    switch (event->type()) {
        case QEvent::Resize:
            FollowListSize();
            break;
        case QEvent::FocusIn:
            // Raised each time, so that siblings created later do not cover it.
            raise();
            show();
            break;
        case QEvent::FocusOut:
            // A popup menu takes the focus only for a while, so the frame stays.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) hide();
            break;
        default:
            break;
    }
    // The event is never consumed, so the list still handles it.
    return false;
}

void ListFocusFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills the whole rectangle; the mask limits it to the ring.
    painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Highlight));
}
