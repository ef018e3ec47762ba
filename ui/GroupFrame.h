// GroupFrame is a group box drawn the way the dialog layout places it: the frame
// fills the box's rectangle from the middle of the caption's height down, and the
// caption sits on the frame's top line, which it interrupts near the left corner.
// So a control that the layout puts inside the box's rectangle, below its
// caption, lies inside the frame, whatever the style would do with a QGroupBox.
//
// The frame is an etched line in the palette's shades. Parent-owned like every
// control; user-interface thread only.
#pragma once

#include <QGroupBox>

class GroupFrame : public QGroupBox {
    Q_OBJECT

  public:
    GroupFrame(const QString& caption, QWidget* parent);

    // The frame's rectangle and the caption's, in the box's coordinates.
    QRect FrameRect() const;
    QRect CaptionRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
