/*
 * Turns the server's commands into device lines, and the device's lines into event records and
 * replies. With ack, a command sits in waiting until its answer, a failed write, a timeout, the
 * loss of the device or the stop takes it out. It leaves the queue before its reply runs, so
 * whatever comes later for it finds nothing. answerTimer follows the front of waiting and is
 * re-armed when the front changes. While answersOwed is above zero new commands are refused, so
 * waiting stays empty. This state has no lock: the timers and handlers must share the server's
 * context thread.
 */
#include "bridge/Bridge.h"

#include "bridge/DeviceProtocol.h"
#include "simulator/ServerConsole.h"
#include "simulator/SimEventParser.h"
#include "text/PeerText.h"

#include <algorithm>

Bridge::Bridge(SimServer& server, ServerConsole& console, Options options)
    : server(server),
      console(console),
      options(std::move(options)),
      answerTimer(server.Context()),
      quietTimer(server.Context()),
      heldNotesTimer(server.Context()),
      eventLines(server.Context(), console) {}

// The initializers are positional and must keep the order of DeviceLink::Handlers. line and notice
// have the same type, as have lost and finished, so swapping either pair would still compile.
DeviceLink::Handlers Bridge::DeviceHandlers() {
    return {
        [this](const std::string& line) { handleLine(line); },
        [this](const std::string& text) { note(ShownPeerText(text)); },
        [this] { deviceLost(); },
        [this] {
            if (options.onDeviceFinished) options.onDeviceFinished();
        },
    };
}

void Bridge::Attach(DeviceLink& link) {
    device = &link;
    server.SetDescription("zelvane-bridge 1.0");
    server.SetObjects({{"Events", "EventAcqEnt"}});
    server.SetLogSink([this](const std::string& line) { console.Error(line); });
    server.SetEventObserver(
        [this](const SimEvent& event, int streams) { eventLines.Show(event, streams); });
    server.SetCommandHandler(
        [this](const std::string& text, SimServer::Reply reply) { handleCommand(text, reply); });
    // With ack, waiting is emptied before the device stops: a write that fails during the stop
    // then finds no command in fail, and no reply is sent for it.
    server.SetStopHook([this] {
        answerTimer.cancel();
        quietTimer.cancel();
        heldNotesTimer.cancel();
        eventLines.Stop();
        waiting.clear();
        device->Stop();
    });
}

void Bridge::handleCommand(const std::string& text, const SimServer::Reply& reply) {
    // A line break inside a command would reach the device as two commands, and two answers could
    // come back for one entry in waiting.
    if (DeviceProtocol::HasLineBreak(text))
        return refuse(text, reply, DeviceProtocol::kLineBreakRefused);
    if (!device->IsOpen()) return refuse(text, reply, DeviceProtocol::kNotAvailable);
    if (answersOwed > 0) return refuse(text, reply, DeviceProtocol::kOutOfStep);
    console.Out("command: " + ShownPeerText(text));
    if (!options.ack) {
        // reply is captured by value because the write may finish after this call has returned.
        // Without ack nothing enters waiting, so no timeout applies.
        device->Write(text + "\n", [reply](bool written) {
            if (written)
                reply(true, DeviceProtocol::kWritten);
            else
                reply(false, DeviceProtocol::kNotAvailable);
        });
        return;
    }
    // Waiting starts now, not when written, so that an answer can never come
    // before its command is on the list.
    const std::uint64_t id = nextId++;
    // The id is stored in unnumbered mode too, since fail looks the command up by it. The timeout
    // is the same for each command, so the queue is also in deadline order and its front expires
    // first.
    waiting.push_back({id, text, reply, std::chrono::steady_clock::now() + options.timeout});
    if (waiting.size() == 1) armTimeout();
    const std::string line = options.numbered ? std::to_string(id) + " " + text : text;
    // Write may call back at once, for example when its queue is full; the command is already in
    // waiting by then, so fail can answer it. With numbering, id 7 and the text "status" go out as
    // "7 status".
    device->Write(line + "\n", [this, id](bool written) {
        if (!written) fail(id);
    });
}

// reason is the reply's text, "ERROR: why"; the output shows the why.
void Bridge::refuse(const std::string& text, const SimServer::Reply& reply, const char* reason) {
    // Cuts the seven characters of the prefix, so "ERROR: busy" is shown as "busy". A reason
    // shorter than the prefix would make substr throw.
    const std::string why = std::string(reason).substr(std::string("ERROR: ").size());
    console.Out("refused: " + ShownPeerText(text) + " (" + why + ")");
    reply(false, reason);
}

void Bridge::handleLine(const std::string& line) {
    switch (const DeviceLineKind kind = DeviceProtocol::Classify(line)) {
        case DeviceLineKind::Blank:
        case DeviceLineKind::Comment:
            return;
        case DeviceLineKind::Event:
            return handleEvent(line);
        case DeviceLineKind::Ok:
        case DeviceLineKind::Error:
            return handleAnswer(line, kind);
        case DeviceLineKind::Other:
            noteLine("device line skipped: ", line);
            return;
    }
}

void Bridge::handleEvent(const std::string& line) {
    SimEvent event;
    std::string error;
    // A line that doesn't parse is noted with the parser's error and emits nothing.
    if (!SimEventParser::ParseEvent(SimEventParser::SplitWords(line), 1, event, error)) {
        noteLine("device event line skipped (" + error + "): ", line);
        return;
    }
    server.EmitEvent(event.text, event.id, event.ttl);
}

void Bridge::handleAnswer(const std::string& line, DeviceLineKind kind) {
    // Tested before numbered, so numbering has no effect on answers unless ack is set.
    if (!options.ack) {
        // Nobody waits for answers; an error is still worth a note.
        if (kind == DeviceLineKind::Error) noteLine("device: ", line);
        return;
    }
    if (options.numbered) return handleNumberedAnswer(line, kind);
    handleAnswerInOrder(line, kind == DeviceLineKind::Ok);
}

void Bridge::handleNumberedAnswer(const std::string& line, DeviceLineKind kind) {
    std::uint64_t number = 0;
    std::string text;
    if (!DeviceProtocol::SplitNumber(line, kind, number, text)) {
        noteLine("device answer without a command number, skipped: ", line);
        return;
    }
    auto found =
        std::find_if(waiting.begin(), waiting.end(),
                     [number](const WaitingCommand& command) { return command.id == number; });
    if (found == waiting.end()) {
        noteLine("device answer to no command waiting (late or repeated), skipped: ", line);
        return;
    }
    // The reply and wasFirst are taken before erase, which invalidates found. Removing a command
    // from the middle leaves the front's deadline as it was, so the timer is re-armed only for the
    // first. The reply runs last, when the queue and the timer are settled.
    SimServer::Reply reply = std::move(found->reply);
    const bool wasFirst = found == waiting.begin();
    waiting.erase(found);
    if (wasFirst) armTimeout();
    reply(kind == DeviceLineKind::Ok, text);
}

void Bridge::handleAnswerInOrder(const std::string& line, bool ok) {
    if (answersOwed > 0) {
        // Out of step, nothing is waiting: this answers a command already failed.
        noteLine("late device answer skipped: ", line);
        // With three answers owed, the first two late ones each restart the quiet timer and the
        // third ends the state at once.
        if (--answersOwed == 0) return backInStep("every late answer came");
        armQuietTimer();
        return;
    }
    if (waiting.empty()) {
        noteLine("device answer with no command waiting, skipped: ", line);
        return;
    }
    SimServer::Reply reply = std::move(waiting.front().reply);
    waiting.pop_front();
    armTimeout();
    reply(ok, line);
}

void Bridge::deviceLost() {
    // The commands are moved out first, so the replies run with the queue empty, the timer
    // cancelled and the bridge back in step.
    auto lost = std::move(waiting);
    waiting.clear();
    answerTimer.cancel();
    // A device that comes back starts afresh: nothing it says answers the old commands.
    if (answersOwed > 0) backInStep("the device went");
    for (WaitingCommand& command : lost) command.reply(false, DeviceProtocol::kNotAvailable);
}

void Bridge::fail(std::uint64_t id) {
    auto found = std::find_if(waiting.begin(), waiting.end(),
                              [id](const WaitingCommand& command) { return command.id == id; });
    // The command may have timed out or been dropped before its write failed; it has had its reply
    // then. One found here is removed without adding to answersOwed.
    if (found == waiting.end()) return;
    SimServer::Reply reply = std::move(found->reply);
    const bool wasFirst = found == waiting.begin();
    waiting.erase(found);
    if (wasFirst) armTimeout();
    reply(false, DeviceProtocol::kNotAvailable);
}

void Bridge::armTimeout() {
    if (waiting.empty()) {
        answerTimer.cancel();
        return;
    }
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and does
    // nothing. So one wait at a time serves the whole queue.
    answerTimer.expires_at(waiting.front().deadline);
    answerTimer.async_wait([this](const std::error_code& error) {
        if (!error) timeOut();
    });
}

void Bridge::timeOut() {
    const auto now = std::chrono::steady_clock::now();
    // Deadlines are compared again because a completion already queued when the timer was moved
    // still arrives without an error; it then finds nothing due and just re-arms. In unnumbered
    // mode fallOutOfStep empties the queue, so the loop ends after one command.
    while (!waiting.empty() && waiting.front().deadline <= now) {
        WaitingCommand unanswered = std::move(waiting.front());
        waiting.pop_front();
        unanswered.reply(false, DeviceProtocol::kNoAnswer);
        if (!options.numbered) fallOutOfStep(unanswered);
    }
    armTimeout();
}

// The unanswered command's answer, and those of the commands behind it, may
// still come, and in order nobody could tell whose they are: the commands
// behind it fail now, and their answers are owed.
void Bridge::fallOutOfStep(const WaitingCommand& unanswered) {
    // Counted before the queue is emptied. If the first of three commands times out, it has
    // already been popped and two remain, so 1 + 2 = 3 answers are owed.
    answersOwed += 1 + waiting.size();
    note("device out of step: no answer to \"" + ShownPeerText(unanswered.text) + "\" within " +
         std::to_string(options.timeout.count()) +
         " ms; commands are refused until its answer comes or the device is silent for " +
         std::to_string(options.timeout.count()) + " ms");
    auto behind = std::move(waiting);
    waiting.clear();
    for (WaitingCommand& command : behind) command.reply(false, DeviceProtocol::kOutOfStep);
    armQuietTimer();
}

void Bridge::armQuietTimer() {
    quietTimer.expires_after(options.timeout);
    quietTimer.async_wait([this](const std::error_code& error) {
        // The count is tested because a completion already queued when backInStep cancels the
        // timer can still arrive without an error.
        if (!error && answersOwed > 0)
            backInStep(std::to_string(answersOwed) + " answer(s) never came");
    });
}

void Bridge::backInStep(const std::string& how) {
    answersOwed = 0;
    quietTimer.cancel();
    note("device back in step: " + how);
}

void Bridge::note(const std::string& line) {
    if (!deviceNotes.Admit(NoteLimiter::Clock::now())) {
        // The count of the notes held back follows within a second.
        if (!heldNotesArmed) {
            // One timer covers a whole burst: further notes held back while it runs don't push it
            // later. The handler clears the flag even when cancelled, or the timer could not be
            // armed again.
            heldNotesArmed = true;
            heldNotesTimer.expires_after(std::chrono::seconds(1));
            heldNotesTimer.async_wait([this](const std::error_code& error) {
                heldNotesArmed = false;
                if (!error) tellHeldNotes();
            });
        }
        return;
    }
    // The held count goes out before the new line, so the output keeps the order in which the
    // notes came.
    tellHeldNotes();
    console.Error(line);
}

void Bridge::noteLine(const std::string& what, const std::string& deviceLine) {
    note(what + ShownPeerText(deviceLine));
}

void Bridge::tellHeldNotes() {
    // A count of zero prints nothing, so the timer may fire after note has already told the count.
    if (const std::size_t held = deviceNotes.TakeHeld())
        console.Error(std::to_string(held) + " more notes not shown (at most " +
                      std::to_string(NoteLimiter::kPerSecond) + " a second)");
}
