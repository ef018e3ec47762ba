#include "core/ResponseContainer.h"

#include "client/WirelaceWrappers.h"
#include "core/NumericText.h"
#include "core/ParseCommandString.h"
#include "core/PromptWakeUps.h"
#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "text/CaseFold.h"

#include <algorithm>
#include <chrono>
#include <cwctype>

namespace {

bool IsDelayCommand(const std::wstring& word) {
    return EqualsIgnoringAsciiCase(word, L"-delay");
}

// What each operation logs when the response index is out of range: (index, last index).
constexpr const wchar_t* kRemoveResponseIndexMessage =
    L"ResponseContainer::RemoveResponse() - Unable to remove response at list index(%d), the "
    L"index is out of range(0..%d)";
constexpr const wchar_t* kSetResponseIndexMessage =
    L"ResponseContainer::SetResponse() - Unable to set response at list index(%d), the index is "
    L"out of range(0..%d)";
constexpr const wchar_t* kGetResponseIndexMessage =
    L"ResponseContainer::GetResponse() - Unable to get response at list index(%d), the index is "
    L"out of range(0..%d)";

}  // namespace

ResponseContainer::ResponseContainer(VymWirelace::WirelaceClient& client) : client(client) {}

ResponseContainer::~ResponseContainer() {
    RequestStop();
    std::thread worker;
    {
        std::lock_guard guard(wakeLock);
        worker = std::move(workerThread);
    }
    if (worker.joinable()) worker.join();
}

int ResponseContainer::AddResponse(const std::wstring& command) {
    if (command.empty()) {
        LogFile::WriteToLog(
            LOG_ERROR,
            L"ResponseContainer::AddResponse() - Unable to add response, the string is empty");
        return -1;
    }
    std::lock_guard guard(responsesLock);
    responses.push_back(command);
    return 0;
}

bool ResponseContainer::CheckResponseIndex(std::unique_lock<std::mutex>& guard, int responseIndex,
                                           const wchar_t* message) const {
    const int count = static_cast<int>(responses.size());
    if (responseIndex >= 0 && responseIndex < count) return true;
    guard.unlock();
    LogFile::WriteToLog(LOG_ERROR, ComposeMessage(message, responseIndex, count - 1));
    return false;
}

int ResponseContainer::RemoveResponse(int responseIndex) {
    std::unique_lock guard(responsesLock);
    if (!CheckResponseIndex(guard, responseIndex, kRemoveResponseIndexMessage)) return -1;
    responses.erase(responses.begin() + responseIndex);
    return 0;
}

int ResponseContainer::SetResponse(int responseIndex, const std::wstring& command) {
    if (command.empty()) {
        LogFile::WriteToLog(
            LOG_ERROR, ComposeMessage(L"ResponseContainer::SetResponse() - Unable to set response "
                                      L"at list index(%d), the string is empty",
                                      responseIndex));
        return -1;
    }
    std::unique_lock guard(responsesLock);
    if (!CheckResponseIndex(guard, responseIndex, kSetResponseIndexMessage)) return -1;
    responses[responseIndex] = command;
    return 0;
}

int ResponseContainer::GetResponse(int responseIndex, std::wstring& out) const {
    std::unique_lock guard(responsesLock);
    if (!CheckResponseIndex(guard, responseIndex, kGetResponseIndexMessage)) return -1;
    out = responses[responseIndex];
    return 0;
}

int ResponseContainer::GetResponseCount() const {
    std::lock_guard guard(responsesLock);
    return static_cast<int>(responses.size());
}

int ResponseContainer::InitResponseContainer() {
    running = true;
    return 0;
}

void ResponseContainer::StartWorker() {
    {
        std::lock_guard guard(wakeLock);
        if (!running || workerThread.joinable()) return;
        try {
            workerThread = std::thread(&ResponseContainer::ResponseProcessingThread, this);
            workerStarted.store(true, std::memory_order_release);
            return;
        } catch (const std::system_error&) {
            running = false;
        }
    }
    LogFile::WriteToLog(LOG_ERROR,
                        L"ResponseContainer::InitResponseContainer() - Error, unable to create "
                        L"response processing thread");
}

void ResponseContainer::SendFirstCommandAhead() {
    {
        std::lock_guard guard(wakeLock);
        if (!running || runInProgress || pendingRuns.load() > 0) return;
        // Held until the run is counted: the idle worker has nothing to start, and
        // a drop does not count this run as waiting.
        runInProgress = true;
    }
    // A list that opens with a pause or with text that does not parse is left to
    // the worker, which reports it as usual.
    const std::vector<std::wstring> commands = CopyPlainCommands(0);
    if (commands.empty()) {
        std::lock_guard guard(wakeLock);
        runInProgress = false;
        return;
    }
    // This thread reads the replies, so none can arrive before all are armed.
    CommandSent sent = BeginSend(commands);
    const bool chained = sent.chained != nullptr;
    {
        std::lock_guard guard(wakeLock);
        sentAhead = std::move(sent);
    }
    // A server that answers at once has answered by now: its reply is taken and
    // the next command written before the match is announced.
    if (chained) client.ReadPendingReplies();
}

void ResponseContainer::CountRun() {
    {
        // Under the lock: the wake-up comes after the worker's check of the count,
        // so it cannot be lost between the check and the wait, and a drop sees the
        // count and the run numbers move together.
        std::lock_guard guard(wakeLock);
        pendingRuns.fetch_add(1);
        ++runsCounted;
    }
    wake.notify_one();
}

void ResponseContainer::RequestStop() {
    {
        std::lock_guard guard(wakeLock);
        running = false;
    }
    wake.notify_all();
}

int ResponseContainer::DropPendingRuns(DropReason reason) {
    int waiting = 0;
    std::uint64_t firstDropped = 0;
    {
        std::lock_guard guard(wakeLock);
        waiting = pendingRuns.load() - (runInProgress ? 1 : 0);
        if (waiting <= 0) return 0;
        pendingRuns.fetch_sub(waiting);
        firstDropped = runsCounted - static_cast<std::uint64_t>(waiting);
    }
    if (RunObserver* heard = observer.load()) {
        const std::uint64_t now = RunObserver::Now();
        for (int i = 0; i < waiting; ++i)
            heard->OnDropped(observedIndex, firstDropped + i, reason, now);
    }
    return waiting;
}

void ResponseContainer::SetRunObserver(RunObserver* runObserver, int eventIndex) {
    observedIndex = eventIndex;
    observer = runObserver;
}

void ResponseContainer::SetEventString(const std::wstring& value) {
    std::lock_guard guard(responsesLock);
    eventString = value;
}

void ResponseContainer::ResponseProcessingThread() {
    // Where the system does not take it, pauses end as late as its defaults let them.
    AskForPromptWakeUps();
    for (;;) {
        std::optional<CommandSent> firstSent;
        {
            std::unique_lock guard(wakeLock);
            wake.wait(guard, [this] { return !running || pendingRuns.load() > 0; });
            // Once stopped, only a counted run whose first command is out already
            // is taken up: it ends as stopped after that command.
            if (!running && !(sentAhead && pendingRuns.load() > 0)) break;
            runInProgress = true;
            firstSent.swap(sentAhead);
            currentRun = NextRunLocked();
        }
        RunResponseList(std::move(firstSent));
        std::lock_guard guard(wakeLock);
        runInProgress = false;
        pendingRuns.fetch_sub(1);
    }
    DropPendingRuns(DropReason::Stop);
}

bool ResponseContainer::CopyResponse(size_t position, std::wstring& command) const {
    std::lock_guard guard(responsesLock);
    if (position >= responses.size()) return false;
    command = responses[position];
    return true;
}

std::vector<std::wstring> ResponseContainer::CopyPlainCommands(size_t position) const {
    std::vector<std::wstring> commands;
    {
        std::lock_guard guard(responsesLock);
        for (size_t i = position; i < responses.size() && commands.size() < kMaxArmed; ++i)
            commands.push_back(responses[i]);
    }
    std::vector<std::wstring> words;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (!SplitCommandWords(commands[i], words) || words.empty() || IsDelayCommand(words[0])) {
            commands.resize(i);
            break;
        }
    }
    return commands;
}

void ResponseContainer::RunResponseList(std::optional<CommandSent> sentAhead) {
    // The instant the next pause counts from: the run's start, then the arrival of
    // each reply and the end of each pause.
    auto pauseFrom = std::chrono::steady_clock::now();
    // The command at the current position when it is already written. It is seen
    // through even if the run was stopped meanwhile: it is on its way to the server.
    std::optional<CommandSent> written = std::move(sentAhead);
    std::wstring command;
    // The length is read again before every command: commands appended during a
    // run are carried out in the same run.
    for (size_t position = 0;; ++position) {
        if (!written) {
            if (!CopyResponse(position, command)) break;
            if (!running) return LogStoppedRun(position);
            std::vector<std::wstring> tokens;
            if (ParseCommandString(command, tokens, L"CommandProcessor") != 0) continue;
            if (tokens.empty()) continue;
            if (IsDelayCommand(tokens[0])) {
                if (!ExecuteDelay(tokens, position, pauseFrom, written))
                    return LogStoppedRun(position);
                continue;  // written holds the next position's command, if it went out
            }
            std::vector<std::wstring> commands = CopyPlainCommands(position + 1);
            commands.insert(commands.begin(), command);
            written = BeginSend(commands);
        }
        CommandSent sent = std::move(*written);
        written.reset();
        AwaitReply(sent);
        pauseFrom = sent.replyReceived;
        if (sent.chained) {
            written = std::move(*sent.chained);
            sent.chained.reset();
        } else {
            written = SendAhead(position + 1);
        }
        ReportReply(sent);
    }
    LogFile::WriteToLog(LOG_NOTICE, L"Response execution complete");
    if (RunObserver* heard = observer.load())
        heard->OnComplete(observedIndex, currentRun, RunObserver::Now());
}

// position: the first command of the list that was not carried out to its end.
void ResponseContainer::LogStoppedRun(size_t position) const {
    std::wstring name;
    int left = 0;
    {
        std::lock_guard guard(responsesLock);
        name = eventString;
        left = static_cast<int>(responses.size() > position ? responses.size() - position : 0);
    }
    LogFile::WriteToLog(
        LOG_NOTICE, ComposeMessage(L"Response execution stopped before its end, EventString: %s, "
                                   L"commands left: %d",
                                   name, left));
    if (RunObserver* heard = observer.load())
        heard->OnStopped(observedIndex, currentRun, left, RunObserver::Now());
}

bool ResponseContainer::ExecuteDelay(const std::vector<std::wstring>& tokens, size_t position,
                                     std::chrono::steady_clock::time_point& pauseFrom,
                                     std::optional<CommandSent>& next) {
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
    // Made ready now, so that when the pause ends only the write is left.
    std::vector<std::wstring> following;
    std::vector<VymWirelace::CommandInFlight> prepared;
    if (running) following = CopyPlainCommands(position + 1);
    const bool ready =
        !following.empty() && PrepareSendCommands(client, following, running, prepared);
    if (!Pause(deadline)) return false;
    const std::uint64_t endTime = RunObserver::Now();
    pauseFrom = deadline;
    if (ready && ResponsesStillBeginWith(position + 1, following) &&
        WritePreparedCommand(client, prepared)) {
        next = LinkCommands(following, prepared, true, endTime);
    } else {
        prepared.clear();  // nothing of them goes out
        next = SendAhead(position + 1);
    }
    LogFile::WriteToLog(LOG_NOTICE,
                        ComposeMessage(L"Command: %s was successfully processed.", argument));
    if (RunObserver* heard = observer.load())
        heard->OnDelay(observedIndex, currentRun, milliseconds, endTime);
    return true;
}

ResponseContainer::CommandSent ResponseContainer::BeginSend(
    const std::vector<std::wstring>& commands) {
    std::vector<VymWirelace::CommandInFlight> inFlight(1);
    const std::uint64_t sendTime = RunObserver::Now();
    // A lone command takes the shortest way out.
    const bool written = commands.size() == 1
                             ? BeginSendCommand(client, commands.front(), inFlight.front())
                             : BeginSendCommands(client, commands, running, inFlight);
    return LinkCommands(commands, inFlight, written, sendTime);
}

ResponseContainer::CommandSent ResponseContainer::LinkCommands(
    const std::vector<std::wstring>& commands, std::vector<VymWirelace::CommandInFlight>& inFlight,
    bool written, std::uint64_t sendTime) {
    CommandSent first;
    first.command = commands.front();
    first.sendTime = sendTime;
    first.written = written;
    if (!written) return first;
    first.inFlight = std::move(inFlight.front());
    // Linked from the last: each armed command hangs on the one before it.
    std::unique_ptr<CommandSent> chained;
    for (size_t i = commands.size() - 1; i > 0; --i) {
        auto link = std::make_unique<CommandSent>();
        link->command = commands[i];
        link->inFlight = std::move(inFlight[i]);
        link->chained = std::move(chained);
        chained = std::move(link);
    }
    first.chained = std::move(chained);
    return first;
}

bool ResponseContainer::ResponsesStillBeginWith(size_t position,
                                                const std::vector<std::wstring>& commands) const {
    std::lock_guard guard(responsesLock);
    if (responses.size() < position + commands.size()) return false;
    return std::equal(commands.begin(), commands.end(), responses.begin() + position);
}

std::optional<ResponseContainer::CommandSent> ResponseContainer::SendAhead(size_t position) {
    if (!running) return std::nullopt;
    const std::vector<std::wstring> commands = CopyPlainCommands(position);
    if (commands.empty()) return std::nullopt;
    return BeginSend(commands);
}

void ResponseContainer::AwaitReply(CommandSent& sent) {
    // Written after the command went out, so that the server does not wait for
    // the line; it still comes before the outcome's.
    LogFile::WriteToLog(LOG_NOTICE, ComposeMessage(L"Sending response command: %s", sent.command));
    sent.replied =
        sent.written && FinishSendCommand(client, sent.inFlight, sent.reply, sent.replyStatus);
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
    if (!sent.chained) return;
    if (!sent.chained->inFlight.IsPending()) {
        // Not written: nothing of it or of those armed after it goes out.
        sent.chained.reset();
        return;
    }
    sent.chained->written = true;
    sent.chained->sendTime = stampOf(sent.chained->inFlight.WrittenTime());
}

void ResponseContainer::ReportReply(const CommandSent& sent) {
    if (RunObserver* heard = observer.load())
        heard->OnCommand(observedIndex, currentRun, sent.command, sent.replied, sent.reply,
                         sent.replyStatus, sent.sendTime, sent.replyTime);
    if (sent.replied) {
        LogFile::WriteToLog(LOG_NOTICE,
                            ComposeMessage(L"Command: %s was successfully sent.  reply: %s",
                                           sent.command, sent.reply));
    } else {
        LogFile::WriteToLog(
            LOG_ERROR, ComposeMessage(L"Error sending command: %s, please see the Wirelace logfile "
                                      L"for more information",
                                      sent.command));
    }
}

bool ResponseContainer::Pause(std::chrono::steady_clock::time_point deadline) {
    // A long sleep ends in a deep idle state of the processor (or of the virtual
    // machine's host), whose wake-up comes late by a few hundred microseconds. So
    // a pause ends in two sleeps: the second, short one starts from a shallow state
    // and wakes promptly. Nothing spins meanwhile.
    constexpr auto kFinalApproach = std::chrono::microseconds(200);
    std::unique_lock guard(wakeLock);
    const auto stopped = [this] { return !running.load(); };
    if (deadline - std::chrono::steady_clock::now() > 2 * kFinalApproach)
        wake.wait_until(guard, deadline - kFinalApproach, stopped);
    wake.wait_until(guard, deadline, stopped);
    return running;
}
