// OpenEphysBridge puts Open Ephys GUI behind the protocol's server: every event
// its link reads becomes a record for every open stream, and every command the
// server receives goes to Network Events through the link, its reply (or the
// link's failure) being the command's reply. Its output lines are the bridge's
// ("event: ...", "command: ...") plus "reply: TEXT" for every reply; the link's
// notes go to standard error.
//
// Attach installs it on the server before Start; the server's stop hook stops the
// link, so the server, the console and the bridge must outlive the server's Stop.
// The link runs on the server's I/O thread, so events and commands pass between
// the streams and Open Ephys without waking another thread.
#pragma once

#include "bridge/EventLines.h"
#include "bridge/OpenEphysLink.h"
#include "simulator/SimServer.h"

#include <string>

class ServerConsole;

class OpenEphysBridge {
  public:
    OpenEphysBridge(SimServer& server, ServerConsole& console, OpenEphysLink::Options options);
    OpenEphysBridge(const OpenEphysBridge&) = delete;
    OpenEphysBridge& operator=(const OpenEphysBridge&) = delete;

    // Installs the bridge as the server's command handler with its observers and
    // stop hook, and starts the link. False with error filled when the link cannot
    // start; call once, before the server starts.
    bool Attach(std::string& error);

  private:
    void handleCommand(const std::string& text, const SimServer::Reply& reply);

    SimServer& server;
    ServerConsole& console;
    EventLines eventLines;
    OpenEphysLink link;
};
