/*
 * Runs a local event loop in which a timer regularly tests the condition and the limit and
 * refreshes the text. The loop pointer is set only during a wait and doubles as the waiting flag,
 * so Cut can end the loop from the button or from other code.
 */
#include "ui/EndWaitDialog.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// How often the wait looks at its condition and brings its text up to date.
constexpr int kPollMs = 20;
}  // namespace

EndWaitDialog::EndWaitDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Ending the Session"));
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    text = new QLabel(this);
    text->setMinimumWidth(text->fontMetrics().averageCharWidth() * 50);
    text->setWordWrap(true);
    stopButton = new QPushButton(QStringLiteral("Stop Now"), this);
    stopButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stopButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
    connect(stopButton, &QPushButton::clicked, this, &EndWaitDialog::Cut);
}

EndWaitDialog::Outcome EndWaitDialog::Wait(
    const std::function<bool()>& done,
    const std::function<QString(std::optional<std::chrono::seconds>)>& describe,
    std::optional<std::chrono::milliseconds> limit) {
    // Work already finished returns here, with no event loop and no window.
    if (done()) return Outcome::Done;
    QElapsedTimer clock;
    clock.start();
    Outcome outcome = Outcome::Done;
    QEventLoop waiting;
    const auto look = [&] {
        const std::chrono::milliseconds elapsed(clock.elapsed());
        if (done()) {
            outcome = Outcome::Done;
        } else if (limit && elapsed >= *limit) {
            outcome = Outcome::TimeUp;
        } else {
            std::optional<std::chrono::seconds> left;
            // Rounded up, so 100 ms left reads as 1 second, not 0.
            if (limit) left = std::chrono::ceil<std::chrono::seconds>(*limit - elapsed);
            text->setText(describe(left));
            if (!isVisible() && elapsed >= kShowAfter) {
                adjustSize();
                show();
            }
            // Still waiting: leave without reaching the quit below.
            return;
        }
        waiting.quit();
    };
    QTimer poll;
    poll.setInterval(kPollMs);
    connect(&poll, &QTimer::timeout, this, look);
    // Cleared for each wait, since an earlier one may have been cut.
    cut = false;
    loop = &waiting;
    text->setText(describe(limit ? std::optional(std::chrono::ceil<std::chrono::seconds>(*limit))
                                 : std::nullopt));
    poll.start();
    waiting.exec();
    loop = nullptr;
    hide();
    // The condition may have come true since the last poll, so a cut wait still reports Done if
    // the work has finished.
    if (cut) return done() ? Outcome::Done : Outcome::Cut;
    return outcome;
}

void EndWaitDialog::Cut() {
    if (!loop) return;
    cut = true;
    loop->quit();
}

void EndWaitDialog::closeEvent(QCloseEvent* event) {
    // Only the button cuts the wait: a stray Escape or close must not cut runs
    // short that would switch an output off.
    event->ignore();
}

// QDialog calls this on Escape and would hide the window; the empty body keeps it up while the
// wait goes on.
void EndWaitDialog::reject() {}
