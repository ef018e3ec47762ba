// CLBEditorWnd edits one item of a list widget in place: a line edit laid over
// the item (one pixel larger on each side, as wide as the list's visible part,
// scrolling a longer text to keep the caret in view; in the list's font), holding the
// keyboard focus while it edits. Enter, Tab, a press of a mouse button anywhere
// else in the editor's window and the loss of the focus commit the text into the
// item; Escape discards it. Every end emits editEnded(), after a discard too.
//
// The pointer is never grabbed: while the editor edits it watches the presses
// that reach its own window (an application-wide event filter that looks at that
// one window only). A press outside the editor ends the edit and goes no further,
// together with the rest of its click, so the control under the pointer does not
// react to it. Presses on other windows, and on other applications, reach them at
// once; when the window loses the focus to them, the edit commits.
//
// Ownership: the editor owns itself. It is created with new as a child of the
// list's viewport and deletes itself (deleteLater) when the edit ends, or when
// BeginEdit refuses to start; an edit ended by a press is deleted after that
// click's release. The list must outlive the edit.
// User-interface thread only.
#pragma once

#include <QEvent>
#include <QLineEdit>

class QListWidget;
class QMouseEvent;

class CLBEditorWnd : public QLineEdit {
    Q_OBJECT

  public:
    explicit CLBEditorWnd(QListWidget& listBox);
    ~CLBEditorWnd() override;

    // Starts editing item index. Returns false (and the editor is already on its
    // way to deletion) when index is not an item of the list.
    bool BeginEdit(int index);
    // Ends the edit once; later calls do nothing. commit true stores the text in
    // the item and selects it, without the list's selection signals.
    void EndEdit(bool commit);

    bool IsEditing() const { return started && !ended; }
    int ItemIndex() const { return itemIndex; }

  signals:
    // The edit has ended (committed or discarded).
    void editEnded();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    // Handles a mouse event addressed to the editor's own window; true when it is
    // swallowed.
    bool FilterWindowMouse(QEvent::Type type, const QMouseEvent& mouse);
    void StopWatching();

    int itemIndex = -1;
    QListWidget& listBox;
    bool started = false;
    bool ended = false;
    // A press outside has ended the edit; the rest of its click is swallowed.
    bool swallowingClick = false;
    bool watching = false;
};
