// ListFocusFrame shows which list has the keyboard focus: while the list has it,
// a frame in the highlight colour, FrameWidth pixels wide, lies over the list's
// own border. The list's rows, their highlight and the list's layout stay as
// they are; the frame takes no mouse events and never the focus. A context menu
// of the list does not take the frame away.
//
// A child of the list, owned by it, following its size. User-interface thread
// only.
#pragma once

#include <QWidget>

class QAbstractScrollArea;

class ListFocusFrame : public QWidget {
    Q_OBJECT

  public:
    static constexpr int FrameWidth = 2;

    explicit ListFocusFrame(QAbstractScrollArea& list);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void FollowListSize();

    QWidget& list;
};
