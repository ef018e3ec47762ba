// The log's receiver while the main window exists: it carries every log line to
// ZelvaneDlg::AddLogMessage on the user-interface thread.
//
// LogFile calls AddLogMessage under its lock, from any thread (the user-interface
// thread included). Each call only posts the line to the window's event queue
// and returns: the writer never waits for the user-interface thread. Posted
// events to one receiver are delivered in posting order, and posting happens
// under the log's lock, so the list sees the lines in the log file's order.
// Lines still queued when the window is destroyed are dropped with it.
#pragma once

#include "logging/LogReceiver.h"

class ZelvaneDlg;

class MessageLogReceiver : public LogReceiver {
public:
    explicit MessageLogReceiver(ZelvaneDlg& window) : window(window) {}

    void AddLogMessage(const std::wstring& line) override;

private:
    ZelvaneDlg& window;
};
