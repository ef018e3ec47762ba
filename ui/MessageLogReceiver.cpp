#include "ui/MessageLogReceiver.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

void MessageLogReceiver::AddLogMessage(const std::wstring& line) {
    bool callWindow = false;
    {
        std::lock_guard guard(lock);
        queued.push_back(line);
        callWindow = !std::exchange(drainExpected, true);
    }
    // Otherwise the window already has a call on the way or a drain of its own to
    // come. The call runs on the window's thread and is dropped if the window goes
    // first.
    if (callWindow)
        QMetaObject::invokeMethod(
            &window, [this] { linesWaiting(); }, Qt::QueuedConnection);
}

void MessageLogReceiver::OnLogFileFailed(const std::wstring& message) {
    if (fileFailed) fileFailed(message);
}

std::vector<std::wstring> MessageLogReceiver::TakeLines() {
    std::vector<std::wstring> lines;
    std::lock_guard guard(lock);
    lines.swap(queued);
    drainExpected = !lines.empty();
    return lines;
}
