#include "ui/MessageLogReceiver.h"

#include "ui/ZelvaneDlg.h"

#include <QMetaObject>

void MessageLogReceiver::AddLogMessage(const std::wstring& line) {
    ZelvaneDlg* target = &window;
    QMetaObject::invokeMethod(
        target, [target, text = QString::fromStdWString(line)] { target->AddLogMessage(text); },
        Qt::QueuedConnection);
}
