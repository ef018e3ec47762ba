#include "simulator/ServerConsole.h"

#include "simulator/ServerOptions.h"
#include "simulator/SimServer.h"

#include <cstdio>

namespace {

void WriteLine(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void ServerConsole::Out(const std::string& line) {
    std::lock_guard guard(lock);
    WriteLine(stdout, line);
}

void ServerConsole::Error(const std::string& line) {
    std::lock_guard guard(lock);
    WriteLine(stderr, line);
}

bool ServerConsole::StartServer(SimServer& server, const ServerOptions& options,
                                const std::string& program) {
    // Held while the server starts, so that no event or command line comes first.
    std::lock_guard guard(lock);
    options.Apply(server);
    std::string error;
    if (!server.Start(options.bindAddress, options.port, error)) {
        WriteLine(stderr, program + ": " + error);
        return false;
    }
    WriteLine(stdout, "listening on " + server.Address() + ":" + std::to_string(server.Port()));
    return true;
}
