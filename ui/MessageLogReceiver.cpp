#include "ui/MessageLogReceiver.h"

#include <QMetaObject>
#include <QObject>

void MessageLogReceiver::AddLogMessage(const std::wstring& line) {
    bool wasEmpty = false;
    {
        std::lock_guard guard(lock);
        wasEmpty = queued.empty();
        queued.push_back(line);
    }
    // A non-empty queue already has its call on the way. The call runs on the
    // window's thread and is dropped if the window goes first.
    if (wasEmpty)
        QMetaObject::invokeMethod(
            &window, [this] { linesWaiting(); }, Qt::QueuedConnection);
}

std::vector<std::wstring> MessageLogReceiver::TakeLines() {
    std::vector<std::wstring> lines;
    std::lock_guard guard(lock);
    lines.swap(queued);
    return lines;
}
