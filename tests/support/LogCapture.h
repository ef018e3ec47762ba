// Records every log line and every message box while it exists, as the main
// window would receive them. Installs itself as the log's receiver and as the
// box presenter, and restores "none" when it goes. Lines may arrive from any
// thread; the accessors take a snapshot under a lock.
#pragma once

#include "logging/LogLevel.h"
#include "logging/LogReceiver.h"
#include "logging/MessageBox.h"

#include <mutex>
#include <string>
#include <vector>

struct RecordedBox {
    std::wstring caption;
    std::wstring text;
    MessageBoxIcon icon;
};

class LogCapture : public LogReceiver, public MessageBoxPresenter {
  public:
    LogCapture();
    ~LogCapture() override;

    void AddLogMessage(const std::wstring& line) override;
    void OnLogFileFailed(const std::wstring& message) override;
    void ShowMessageBox(const std::wstring& caption, const std::wstring& text,
                        MessageBoxIcon icon) override;

    std::vector<std::wstring> Lines() const;
    // The lines without their tag and time stamp, e.g. "EventProcessor::... - Error ...".
    std::vector<std::wstring> Messages() const;
    // Messages of lines with the given tag level.
    std::vector<std::wstring> Messages(int level) const;
    std::vector<RecordedBox> Boxes() const;
    // The messages of OnLogFileFailed.
    std::vector<std::wstring> FileFailures() const;
    bool Contains(const std::wstring& message) const;
    void Clear();

  private:
    mutable std::mutex lock;
    std::vector<std::wstring> lines;
    std::vector<RecordedBox> boxes;
    std::vector<std::wstring> fileFailures;
};
