#include "bridge/Bridge.h"

#include "bridge/DeviceProtocol.h"
#include "simulator/ServerConsole.h"
#include "simulator/SimEventParser.h"

#include <algorithm>

Bridge::Bridge(SimServer& server, ServerConsole& console, Options options)
    : server(server),
      console(console),
      options(std::move(options)),
      answerTimer(server.Context()) {}

DeviceLink::Handlers Bridge::DeviceHandlers() {
    return {
        [this](const std::string& line) { handleLine(line); },
        [this](const std::string& note) { console.Error(note); },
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
    server.SetCommandObserver([this](const std::string& command) {
        console.Out("command: " + DeviceProtocol::Printable(command));
    });
    server.SetEventObserver([this](const SimEvent& event, int streams) {
        console.Out("event: \"" + event.text + "\" " + std::to_string(event.id) + " " +
                    std::to_string(event.ttl) + " to " + std::to_string(streams) + " stream(s)");
    });
    server.SetCommandHandler(
        [this](const std::string& text, SimServer::Reply reply) { handleCommand(text, reply); });
    server.SetStopHook([this] {
        answerTimer.cancel();
        waiting.clear();
        device->Stop();
    });
}

void Bridge::handleCommand(const std::string& text, const SimServer::Reply& reply) {
    if (DeviceProtocol::HasLineBreak(text)) return reply(false, DeviceProtocol::kLineBreakRefused);
    if (!device->IsOpen()) return reply(false, DeviceProtocol::kNotAvailable);
    if (!options.ack) {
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
    waiting.push_back({id, reply, std::chrono::steady_clock::now() + options.timeout});
    if (waiting.size() == 1) armTimeout();
    device->Write(text + "\n", [this, id](bool written) {
        if (!written) fail(id);
    });
}

void Bridge::handleLine(const std::string& line) {
    switch (DeviceProtocol::Classify(line)) {
        case DeviceLineKind::Blank:
        case DeviceLineKind::Comment:
            return;
        case DeviceLineKind::Event:
            return handleEvent(line);
        case DeviceLineKind::Ok:
            return handleAnswer(line, true);
        case DeviceLineKind::Error:
            return handleAnswer(line, false);
        case DeviceLineKind::Other:
            console.Error("device line skipped: " + line);
            return;
    }
}

void Bridge::handleEvent(const std::string& line) {
    SimEvent event;
    std::string error;
    if (!SimEventParser::ParseEvent(SimEventParser::SplitWords(line), 1, event, error)) {
        console.Error("device event line skipped (" + error + "): " + line);
        return;
    }
    server.EmitEvent(event.text, event.id, event.ttl);
}

void Bridge::handleAnswer(const std::string& line, bool ok) {
    if (!options.ack) {
        // Nobody waits for answers; an error is still worth a note.
        if (!ok) console.Error("device: " + line);
        return;
    }
    if (waiting.empty()) {
        console.Error("device answer with no command waiting, skipped: " + line);
        return;
    }
    SimServer::Reply reply = std::move(waiting.front().reply);
    waiting.pop_front();
    armTimeout();
    reply(ok, line);
}

void Bridge::deviceLost() {
    auto lost = std::move(waiting);
    waiting.clear();
    answerTimer.cancel();
    for (WaitingCommand& command : lost) command.reply(false, DeviceProtocol::kNotAvailable);
}

void Bridge::fail(std::uint64_t id) {
    auto found = std::find_if(waiting.begin(), waiting.end(),
                              [id](const WaitingCommand& command) { return command.id == id; });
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
    answerTimer.expires_at(waiting.front().deadline);
    answerTimer.async_wait([this](const std::error_code& error) {
        if (!error) timeOut();
    });
}

void Bridge::timeOut() {
    const auto now = std::chrono::steady_clock::now();
    while (!waiting.empty() && waiting.front().deadline <= now) {
        SimServer::Reply reply = std::move(waiting.front().reply);
        waiting.pop_front();
        reply(false, DeviceProtocol::kNoAnswer);
    }
    armTimeout();
}
