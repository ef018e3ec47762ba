// ServerOptions are the listening options that zelvane-sim and zelvane-bridge
// share, with their defaults: --bind, --port and --max-clients. AddTo puts them
// on a program's command line; Apply hands the limit to a server. Parse runs a
// command line with the programs' common exit codes. Plain data; one thread.
#pragma once

#include "client/WirelaceClient.h"
#include "simulator/SimServer.h"

#include <optional>
#include <string>

namespace CLI {
class App;
}

struct ServerOptions {
    std::string bindAddress = "127.0.0.1";
    unsigned short port = VymWirelace::WirelaceClient::kDefaultPort;
    int maxClients = SimServer::kDefaultMaxClients;

    void AddTo(CLI::App& app);
    void Apply(SimServer& server) const { server.SetMaxClients(maxClients); }

    // Parses argv into app. Empty when the program goes on; otherwise the code to
    // exit with: 0 after --help (printed on standard output), 2 after a message
    // about bad options on standard error.
    static std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);
};
