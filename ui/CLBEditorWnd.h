// CLBEditorWnd edits one item of a list widget in place: a line edit laid over
// the item (one pixel larger on each side, in the list's font), holding the mouse
// and the keyboard focus while it edits. Enter, Tab, a click anywhere else and
// the loss of the focus commit the text into the item; Escape discards it. A
// click outside only ends the edit: the control under the pointer never sees it.
// Every end emits editEnded(), after a discard too.
//
// Ownership: the editor owns itself. It is created with new as a child of the
// list's viewport and deletes itself (deleteLater) when the edit ends, or when
// BeginEdit refuses to start. The list must outlive the edit.
// User-interface thread only.
#pragma once

#include <QLineEdit>

class QListWidget;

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
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool IsOutside(const QMouseEvent& event) const;

    int itemIndex = -1;
    QListWidget& listBox;
    bool started = false;
    bool ended = false;
};
