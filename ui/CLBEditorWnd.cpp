#include "ui/CLBEditorWnd.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalBlocker>

CLBEditorWnd::CLBEditorWnd(QListWidget& listBox) : QLineEdit(listBox.viewport()), listBox(listBox) {
    hide();
}

CLBEditorWnd::~CLBEditorWnd() {
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

bool CLBEditorWnd::BeginEdit(int index) {
    if (index < 0 || index >= listBox.count()) {
        deleteLater();
        return false;
    }
    itemIndex = index;
    QListWidgetItem* item = listBox.item(index);
    const QRect area = listBox.visualItemRect(item).adjusted(-1, -1, 1, 1);
    setGeometry(area);
    setFrame(true);
    setFont(listBox.font());
    setText(item->text());
    // Like an edit without automatic horizontal scrolling, start at the text's left.
    setCursorPosition(0);
    started = true;
    show();
    raise();
    grabMouse();
    setFocus(Qt::OtherFocusReason);
    return true;
}

void CLBEditorWnd::EndEdit(bool commit) {
    if (ended) return;
    ended = true;
    releaseMouse();
    if (commit) {
        const QString edited = text();
        // Replacing and selecting the item is the editor's business, not an
        // operator's selection change: the list's signals stay quiet.
        const QSignalBlocker quiet(listBox);
        delete listBox.takeItem(itemIndex);
        listBox.insertItem(itemIndex, edited);
        listBox.setCurrentRow(itemIndex);
    }
    // The key or click that ended the edit has been accepted here, so it reaches
    // no other control. Hiding gives the focus back to the list.
    if (hasFocus()) listBox.setFocus(Qt::OtherFocusReason);
    hide();
    deleteLater();
    emit editEnded();
}

bool CLBEditorWnd::event(QEvent* event) {
    // Tab and Shift+Tab would move the focus before keyPressEvent sees them.
    if (event->type() == QEvent::KeyPress && IsEditing()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            key->accept();
            EndEdit(true);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CLBEditorWnd::keyPressEvent(QKeyEvent* event) {
    if (!IsEditing()) {
        event->accept();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            EndEdit(true);
            break;
        case Qt::Key_Escape:
            EndEdit(false);
            break;
        default:
            QLineEdit::keyPressEvent(event);
            break;
    }
    // The editor wants every key: none goes on to the list or the window.
    event->accept();
}

bool CLBEditorWnd::IsOutside(const QMouseEvent& event) const {
    return !rect().contains(event.position().toPoint());
}

void CLBEditorWnd::mousePressEvent(QMouseEvent* event) {
    if (IsEditing() && IsOutside(*event)) {
        event->accept();
        EndEdit(true);
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void CLBEditorWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (IsEditing() && IsOutside(*event)) {
        event->accept();
        EndEdit(true);
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

void CLBEditorWnd::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The editor's own context menu does not end the edit.
    if (IsEditing() && event->reason() != Qt::PopupFocusReason) EndEdit(true);
}
