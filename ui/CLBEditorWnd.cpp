#include "ui/CLBEditorWnd.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QWindow>

CLBEditorWnd::CLBEditorWnd(QListWidget& listBox) : QLineEdit(listBox.viewport()), listBox(listBox) {
    hide();
}

CLBEditorWnd::~CLBEditorWnd() {
    StopWatching();
}

bool CLBEditorWnd::BeginEdit(int index) {
    if (index < 0 || index >= listBox.count()) {
        deleteLater();
        return false;
    }
    itemIndex = index;
    QListWidgetItem* item = listBox.item(index);
    // As wide as the list's visible part, never as wide as a long item (whose
    // rectangle runs past the list's edge): the edit then scrolls its text to
    // keep the caret in view.
    QRect area = listBox.visualItemRect(item).adjusted(-1, -1, 1, 1);
    const QRect visible = listBox.viewport()->rect();
    area.setLeft(visible.left() - 1);
    area.setRight(visible.right() + 1);
    setGeometry(area);
    setFrame(true);
    setFont(listBox.font());
    setText(item->text());
    // Like an edit without automatic horizontal scrolling, start at the text's left.
    setCursorPosition(0);
    started = true;
    show();
    raise();
    // Mouse events pass the application's filters on their way to a window, before
    // any widget of it sees them or takes the focus for them.
    qApp->installEventFilter(this);
    watching = true;
    setFocus(Qt::OtherFocusReason);
    return true;
}

void CLBEditorWnd::EndEdit(bool commit) {
    if (ended) return;
    ended = true;
    if (commit) {
        const QString edited = text();
        // Replacing and selecting the item is the editor's business, not an
        // operator's selection change: the list's signals stay quiet.
        const QSignalBlocker quiet(listBox);
        delete listBox.takeItem(itemIndex);
        listBox.insertItem(itemIndex, edited);
        listBox.setCurrentRow(itemIndex);
    }
    // The key or press that ended the edit has been accepted here, so it reaches
    // no other control. Hiding gives the focus back to the list.
    if (hasFocus()) listBox.setFocus(Qt::OtherFocusReason);
    hide();
    if (!swallowingClick) {
        StopWatching();
        deleteLater();
    }
    emit editEnded();
}

void CLBEditorWnd::StopWatching() {
    if (!watching) return;
    watching = false;
    qApp->removeEventFilter(this);
}

bool CLBEditorWnd::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            break;
        default:
            return false;
    }
    // Only the events of the editor's own window, as they arrive at the window.
    const QWindow* ownWindow = window()->windowHandle();
    if (!ownWindow || watched != ownWindow) return false;
    return FilterWindowMouse(event->type(), *static_cast<QMouseEvent*>(event));
}

bool CLBEditorWnd::FilterWindowMouse(QEvent::Type type, const QMouseEvent& mouse) {
    if (swallowingClick) {
        // The press that ended the edit took its click with it.
        if (type == QEvent::MouseButtonRelease && mouse.buttons() == Qt::NoButton) {
            swallowingClick = false;
            StopWatching();
            deleteLater();
        }
        return true;
    }
    if (!IsEditing()) return false;
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
    const QPoint position = mapFromGlobal(mouse.globalPosition().toPoint());
    if (rect().contains(position)) return false;  // the edit's own caret and selection
    swallowingClick = true;
    EndEdit(true);
    return true;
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

void CLBEditorWnd::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The editor's own context menu does not end the edit.
    if (IsEditing() && event->reason() != Qt::PopupFocusReason) EndEdit(true);
}
