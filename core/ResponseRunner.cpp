#include "core/ResponseRunner.h"

#include "client/WirelaceWrappers.h"
#include "core/NumericText.h"
#include "core/ParseCommandString.h"
#include "core/PromptWakeUps.h"
#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "text/CaseFold.h"
#include "text/PeerText.h"

#include <algorithm>

namespace {

bool IsDelayCommand(const std::wstring& word) {
    return EqualsIgnoringAsciiCase(word, L"-delay");
}

}  // namespace

ResponseRunner::ResponseRunner(VymWirelace::WirelaceClient& client, const ResponseList& list,
                               RunQueue& queue)
    : client(client), list(list), queue(queue) {}

void ResponseRunner::SetRunObserver(RunObserver* runObserver, int eventIndex) {
    observedIndex = eventIndex;
    observer = runObserver;
}

std::optional<SentCommand> ResponseRunner::SendFirstCommands() {
    // A list that opens with a pause or with text that does not parse is left to
    // the worker, which reports it as usual.
    list.CopyPlainCommands(0, kMaxArmed, firstCommands);
    if (firstCommands.empty()) return std::nullopt;
    // This thread reads the replies, so none can arrive before all are armed.
    SentCommand sent = BeginSend(firstCommands, VymWirelace::WriteWait::Never);
    if (!sent.sent) return std::nullopt;
    // A server that answers at once has answered by now: its reply is taken and
    // the next command sent before the match is announced.
    if (sent.armed) client.ReadPendingReplies();
    return sent;
}

void ResponseRunner::Run(std::uint64_t run, std::optional<SentCommand> firstSent) {
    currentRun = run;
    // The instant the next pause counts from: the run's start, then the arrival of
    // each reply and the end of each pause.
    auto pauseFrom = std::chrono::steady_clock::now();
    // The command at the current position when it has gone out already. It is
    // seen through even if the run was stopped meanwhile: it is on its way.
    std::optional<SentCommand> outgoing = std::move(firstSent);
    std::wstring command;
    std::vector<std::wstring> tokens;
    // The length is read again before every command: commands appended during a
    // run are carried out in the same run.
    for (size_t position = 0;; ++position) {
        if (!outgoing) {
            if (!list.CopyAt(position, command)) break;
            if (!queue.IsRunning()) return LogStoppedRun(position);
            if (ParseCommandString(command, tokens, L"CommandProcessor") != 0) continue;
            if (tokens.empty()) continue;
            if (IsDelayCommand(tokens[0])) {
                if (!ExecuteDelay(tokens, position, pauseFrom, outgoing))
                    return LogStoppedRun(position);
                continue;  // outgoing holds the next position's command, if it left
            }
            std::vector<std::wstring> commands;
            list.CopyPlainCommands(position + 1, kMaxArmed - 1, commands);
            commands.insert(commands.begin(), command);
            outgoing = BeginSend(commands, VymWirelace::WriteWait::UpToTimeout);
        }
        SentCommand sent = std::move(*outgoing);
        outgoing.reset();
        AwaitReply(sent);
        pauseFrom = sent.replyReceived;
        if (sent.armed) {
            outgoing = std::move(*sent.armed);
            sent.armed.reset();
        } else {
            outgoing = SendNextCommands(position + 1);
        }
        ReportReply(sent);
    }
    LogCompleteRun();
}

void ResponseRunner::LogCompleteRun() const {
    LogFile::WriteToLog(LOG_NOTICE, L"Response execution complete");
    if (RunObserver* heard = observer.load())
        heard->OnComplete(observedIndex, currentRun, RunObserver::Now());
}

void ResponseRunner::LogStoppedRun(size_t position) const {
    const std::wstring name = list.EventString();
    const int left = list.CountFrom(position);
    LogFile::WriteToLog(
        LOG_NOTICE, ComposeMessage(L"Response execution stopped before its end, EventString: %s, "
                                   L"commands left: %d",
                                   name, left));
    if (RunObserver* heard = observer.load())
        heard->OnStopped(observedIndex, currentRun, left, RunObserver::Now());
}

bool ResponseRunner::ExecuteDelay(const std::vector<std::wstring>& tokens, size_t position,
                                  std::chrono::steady_clock::time_point& pauseFrom,
                                  std::optional<SentCommand>& next) {
    if (tokens.size() != 2) {
        LogFile::WriteToLog(
            LOG_ERROR,
            ComposeMessage(L"Error processing %s command, there is an invalid number of "
                           L"arguments.  Please see the Tarsion reference guide for more "
                           L"information on the command.",
                           std::wstring(L"-delay")));
        return true;
    }
    const std::wstring& argument = tokens[1];
    const int milliseconds = IsNumeric(argument) ? ReadInteger(argument) : -1;
    // A negative pause cannot be carried out; it is refused like text.
    if (milliseconds < 0) {
        LogFile::WriteToLog(
            LOG_ERROR, ComposeMessage(L"Error processing %s command, argument 2(%s) must be a "
                                      L"numeric value.  Please see the Tarsion reference guide "
                                      L"for more information on the command.",
                                      std::wstring(L"-delay"), argument));
        return true;
    }
    const auto deadline = pauseFrom + std::chrono::milliseconds(milliseconds);
    // Made ready now, so that when the pause ends only the send is left.
    std::vector<std::wstring> following;
    std::vector<VymWirelace::CommandInFlight> prepared;
    if (queue.IsRunning()) list.CopyPlainCommands(position + 1, kMaxArmed, following);
    const bool ready =
        !following.empty() && PrepareSendCommands(client, following, queue.Gate(), prepared);
    if (!Pause(deadline)) return false;
    const auto wokeAt = std::chrono::steady_clock::now();
    const std::uint64_t endTime = RunObserver::Now();
    pauseFrom = deadline;
    if (ready && list.StillBeginsWith(position + 1, following) &&
        WritePreparedCommand(client, prepared)) {
        next = LinkCommands(following, prepared, endTime);
    } else {
        prepared.clear();  // nothing of them goes out
        next = SendNextCommands(position + 1);
    }
    LogFile::WriteToLog(LOG_NOTICE,
                        ComposeMessage(L"Command: %s was successfully processed.", argument));
    if (RunObserver* heard = observer.load()) {
        const auto late = std::chrono::duration_cast<std::chrono::microseconds>(wokeAt - deadline);
        heard->OnDelay(observedIndex, currentRun, milliseconds, endTime,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(late.count(), 0)));
    }
    return true;
}

SentCommand ResponseRunner::BeginSend(const std::vector<std::wstring>& commands,
                                      VymWirelace::WriteWait wait) {
    // A lone command takes the shortest way out.
    // Stamped before the send, so that no reply can come before it.
    const std::uint64_t sendTime = RunObserver::Now();
    if (commands.size() == 1) {
        SentCommand sent;
        sent.sent = BeginSendCommand(client, commands.front(), sent.inFlight, wait);
        sent.sendTime = sendTime;
        sent.command = commands.front();
        return sent;
    }
    std::vector<VymWirelace::CommandInFlight> inFlight;
    if (BeginSendCommands(client, commands, queue.Gate(), inFlight, wait))
        return LinkCommands(commands, inFlight, sendTime);
    SentCommand failed;
    failed.command = commands.front();
    failed.sendTime = sendTime;
    return failed;
}

SentCommand ResponseRunner::LinkCommands(const std::vector<std::wstring>& commands,
                                         std::vector<VymWirelace::CommandInFlight>& inFlight,
                                         std::uint64_t sendTime) {
    SentCommand first;
    first.command = commands.front();
    first.sendTime = sendTime;
    first.sent = true;
    first.inFlight = std::move(inFlight.front());
    // Linked from the last: each armed command hangs on the one before it.
    std::unique_ptr<SentCommand> armed;
    for (size_t i = commands.size() - 1; i > 0; --i) {
        auto link = std::make_unique<SentCommand>();
        link->command = commands[i];
        link->inFlight = std::move(inFlight[i]);
        link->armed = std::move(armed);
        armed = std::move(link);
    }
    first.armed = std::move(armed);
    return first;
}

std::optional<SentCommand> ResponseRunner::SendNextCommands(size_t position) {
    if (!queue.IsRunning()) return std::nullopt;
    std::vector<std::wstring> commands;
    list.CopyPlainCommands(position, kMaxArmed, commands);
    if (commands.empty()) return std::nullopt;
    return BeginSend(commands, VymWirelace::WriteWait::UpToTimeout);
}

void ResponseRunner::AwaitReply(SentCommand& sent) {
    // Written after the command went out, so that the server does not wait for
    // the line; it still comes before the outcome's.
    LogFile::WriteToLog(LOG_NOTICE, ComposeMessage(L"Sending response command: %s", sent.command));
    sent.replied =
        sent.sent && FinishSendCommand(client, sent.inFlight, sent.reply, sent.replyStatus);
    const auto steadyNow = std::chrono::steady_clock::now();
    const std::uint64_t now = RunObserver::Now();
    // Stamps on the record's clock for instants this thread did not see: one
    // reading of both clocks keeps a reply before the command that followed it.
    const auto stampOf = [&](std::chrono::steady_clock::time_point instant) {
        const auto ago = std::chrono::duration_cast<std::chrono::microseconds>(steadyNow - instant);
        return now - static_cast<std::uint64_t>(std::max<std::int64_t>(ago.count(), 0));
    };
    sent.replyReceived = sent.replied ? sent.inFlight.ReplyReceivedTime() : steadyNow;
    sent.replyTime = sent.replied ? stampOf(sent.replyReceived) : 0;
    if (!sent.armed) return;
    if (!sent.armed->inFlight.IsPending()) {
        // It did not go out: nothing of it or of those armed after it leaves.
        sent.armed.reset();
        return;
    }
    sent.armed->sent = true;
    sent.armed->sendTime = stampOf(sent.armed->inFlight.SentTime());
}

void ResponseRunner::ReportReply(const SentCommand& sent) {
    if (RunObserver* heard = observer.load())
        heard->OnCommand(observedIndex, currentRun, sent.command, sent.replied, sent.reply,
                         sent.replyStatus, sent.sendTime, sent.replyTime);
    if (sent.replied) {
        LogFile::WriteToLog(LOG_NOTICE,
                            ComposeMessage(L"Command: %s was successfully sent.  reply: %s",
                                           sent.command, ShownPeerText(sent.reply)));
    } else {
        LogFile::WriteToLog(
            LOG_ERROR, ComposeMessage(L"Error sending command: %s, please see the Wirelace logfile "
                                      L"for more information",
                                      sent.command));
    }
}

bool ResponseRunner::Pause(std::chrono::steady_clock::time_point deadline) {
    // A long sleep ends in a deep idle state of the processor (or of the virtual
    // machine's host), whose wake-up comes late by a few hundred microseconds. So
    // a pause ends in two sleeps: the second, short one starts from a shallow state
    // and wakes promptly, with a short slice that lets it preempt a busy thread.
    // Nothing spins meanwhile.
    constexpr auto kFinalApproach = std::chrono::microseconds(200);
    if (deadline - std::chrono::steady_clock::now() > 2 * kFinalApproach &&
        !queue.PauseUntil(deadline - kFinalApproach))
        return false;
    PromptWakeUps promptly;
    return queue.PauseUntil(deadline);
}
