// The log's receiver while the main window exists: it carries every log line to
// the window's message list on the user-interface thread.
//
// LogFile calls AddLogMessage under its lock, from any thread (the user-interface
// thread included). The line is appended to a queue under this object's own
// mutex, which the user-interface thread holds only to take the queue over, so a
// writer never waits for the window's work. The first line after a quiet spell
// tells the window with one queued call of linesWaiting on the window's thread.
// From then on the window drains on its own: each TakeLines that finds lines
// obliges it to call again later, and only one that finds the queue empty lets
// the next line call linesWaiting. So while lines keep coming the window wakes
// once per drain of its own choosing, however many lines arrive in between.
// Appends happen under the log's lock, so the list sees the lines in the log
// file's order. Lines still queued when the window is destroyed are dropped with
// it, and so are the queued calls. A log file that cannot be written is handed to
// fileFailed at once (it must return at once too).
#pragma once

#include "logging/LogReceiver.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QObject;

class MessageLogReceiver : public LogReceiver {
  public:
    // linesWaiting runs on window's thread; window must outlive this object.
    // fileFailed (may be empty) runs on the thread that wrote the line.
    MessageLogReceiver(QObject& window, std::function<void()> linesWaiting,
                       std::function<void(const std::wstring&)> fileFailed = {})
        : window(window),
          linesWaiting(std::move(linesWaiting)),
          fileFailed(std::move(fileFailed)) {}
    MessageLogReceiver(const MessageLogReceiver&) = delete;
    MessageLogReceiver& operator=(const MessageLogReceiver&) = delete;

    void AddLogMessage(const std::wstring& line) override;
    void OnLogFileFailed(const std::wstring& message) override;
    // Every line queued so far, oldest first; the queue is left empty. When it
    // returns lines the caller must call again later (no new line will remind it);
    // when it returns none, the next line calls linesWaiting. User-interface thread.
    std::vector<std::wstring> TakeLines();

  private:
    QObject& window;
    const std::function<void()> linesWaiting;
    const std::function<void(const std::wstring&)> fileFailed;
    std::mutex lock;
    std::vector<std::wstring> queued;  // guarded by lock
    bool drainExpected = false;        // guarded by lock: the window will call TakeLines
};
