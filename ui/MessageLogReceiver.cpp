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
    // A non-empty queue already has its drain on the way. The call goes by name,
    // so everything it carries between the threads stays inside Qt.
    if (wasEmpty) QMetaObject::invokeMethod(&window, "DrainLogLines", Qt::QueuedConnection);
}

std::vector<std::wstring> MessageLogReceiver::TakeLines() {
    std::vector<std::wstring> lines;
    std::lock_guard guard(lock);
    lines.swap(queued);
    return lines;
}
