// ServerOptions are the listening options that zelvane-sim and zelvane-bridge
// share, with their defaults: --bind, --port, --max-clients, --stall-timeout, and how clients
// prove themselves: --allow, --token-file, --insecure-open. AddTo puts them on a
// program's command line; Prepare checks them and reads the token file; Apply
// hands them to a server. A server bound to an address that is not loopback
// starts only with --allow, --token-file or --insecure-open. Parse runs a
// command line with the programs' common exit codes. Plain data; one thread.
#pragma once

#include "client/WirelaceClient.h"
#include "simulator/AllowList.h"
#include "simulator/ClientToken.h"
#include "simulator/SimServer.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct ServerOptions {
    std::string bindAddress = "127.0.0.1";
    unsigned short port = VymWirelace::WirelaceClient::kDefaultPort;
    int maxClients = SimServer::kDefaultMaxClients;
    int stallTimeoutMs = static_cast<int>(SimServer::kDefaultStallTimeout.count());
    std::vector<std::string> allow;  // --allow, as given
    std::string tokenFile;           // --token-file; empty when not given
    bool insecureOpen = false;       // --insecure-open
    // Filled by Prepare.
    AllowList allowList;
    ClientToken token;

    void AddTo(CLI::App& app);
    // Reads the allow list and the token file, and checks that a server bound
    // beyond loopback was told how clients prove themselves. True when the
    // server may start; otherwise error holds one line for standard error, and
    // the program exits with 2.
    bool Prepare(std::string& error);
    // True when the address to bind is a loopback address (127.0.0.0/8, ::1);
    // an address that does not parse counts as loopback here (Start reports it).
    bool BindsLoopback() const;
    // True when anyone who reaches the port may drive the server: bound beyond
    // loopback with --insecure-open and neither --allow nor --token-file.
    bool IsOpen() const;
    // What the server listening on address and port lets in, for its first lines
    // on standard error: a WARNING when it is open, then the allow list and the
    // token file in use. Empty on loopback without --allow or --token-file.
    std::vector<std::string> AccessLines(const std::string& address, unsigned short port) const;
    void Apply(SimServer& server) const;

    // Parses argv into app. Empty when the program goes on; otherwise the code to
    // exit with: 0 after --help (printed on standard output), 2 after a message
    // about bad options on standard error.
    static std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);
};
