#include "bridge/OpenEphysBridge.h"

#include "simulator/ServerConsole.h"
#include "text/PeerText.h"

#include <memory>
#include <utility>

OpenEphysBridge::OpenEphysBridge(SimServer& server, ServerConsole& console,
                                 OpenEphysLink::Options options)
    : server(server),
      console(console),
      eventLines(server.Context(), console),
      link(server.Context(), std::move(options),
           {
               [&server](const SimEvent& event) {
                   server.EmitEvent(event.text, event.id, event.ttl);
               },
               [&console](const std::string& note) { console.Error(note); },
           }) {}

bool OpenEphysBridge::Attach(std::string& error) {
    server.SetDescription("zelvane-bridge 1.0 (Open Ephys)");
    server.SetObjects({{"Events", "EventAcqEnt"}});
    server.SetLogSink([this](const std::string& line) { console.Error(line); });
    server.SetEventObserver(
        [this](const SimEvent& event, int streams) { eventLines.Show(event, streams); });
    server.SetCommandHandler(
        [this](const std::string& text, SimServer::Reply reply) { handleCommand(text, reply); });
    server.SetStopHook([this] {
        eventLines.Stop();
        link.Stop();
    });
    if (!link.Start(error)) return false;
    console.Error("Open Ephys: events from " + link.EventsEndpoint() + ", commands to " +
                  link.CommandsEndpoint());
    return true;
}

// A setup's response ends in a blank; Network Events splits words itself, so
// the blanks around a command are left out of the request.
void OpenEphysBridge::handleCommand(const std::string& text, const SimServer::Reply& reply) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    std::string command = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    // The command's line is written once the request is on its way, or before
    // its reply when the link answers at once.
    auto shown = std::make_shared<bool>(false);
    const auto show = [this, shown, line = "command: " + ShownPeerText(command)] {
        if (*shown) return;
        *shown = true;
        console.Out(line);
    };
    link.Send(std::move(command), [this, reply, show](bool ok, const std::string& answer) {
        reply(ok, answer);
        show();
        console.Out("reply: " + ShownPeerText(answer));
    });
    show();
}
