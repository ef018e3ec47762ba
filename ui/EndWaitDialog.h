// EndWaitDialog is the small window the end of a session shows while it waits:
// for the runs under way to finish within their grace, or for the end-of-session
// commands to go out. It says what it waits for (updated as it waits) and has a
// "Stop Now" button that cuts the wait short (Escape and closing it do not). It
// appears only when the wait lasts more than a moment, modal to its parent window.
//
// Ownership: a child of the window it serves. Threads: user-interface thread
// only. Wait runs an event loop of its own, so the window's queued work (log
// lines, connection news) goes on meanwhile.
#pragma once

#include <QDialog>

#include <chrono>
#include <functional>
#include <optional>

class QEventLoop;
class QLabel;
class QPushButton;

class EndWaitDialog : public QDialog {
    Q_OBJECT

  public:
    enum class Outcome { Done, TimeUp, Cut };

    explicit EndWaitDialog(QWidget* parent);

    // Waits until done() holds (Done), limit has passed (TimeUp, never without a
    // limit) or the operator cut the wait (Cut). describe(left) gives the text,
    // left being the time still allowed (none without a limit).
    Outcome Wait(const std::function<bool()>& done,
                 const std::function<QString(std::optional<std::chrono::seconds> left)>& describe,
                 std::optional<std::chrono::milliseconds> limit);
    // Cuts the wait in progress short, as the button does. Nothing when none.
    void Cut();
    bool IsWaiting() const { return loop != nullptr; }

    // How long a wait goes on before the window appears.
    static constexpr std::chrono::milliseconds kShowAfter{250};

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    QLabel* text = nullptr;
    QPushButton* stopButton = nullptr;
    QEventLoop* loop = nullptr;  // while waiting
    bool cut = false;
};
