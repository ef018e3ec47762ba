#include "simulator/ServerOptions.h"

#include <CLI/CLI.hpp>

void ServerOptions::AddTo(CLI::App& app) {
    app.add_option("--bind", bindAddress, "Address to listen on")
        ->capture_default_str()
        ->type_name("ADDR");
    app.add_option("--port", port, "Port to listen on; 0 picks a free port")
        ->capture_default_str()
        ->type_name("N");
    app.add_option("--max-clients", maxClients,
                   "Connections served at once; those beyond are closed")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 20).description(""))
        ->type_name("N");
}

std::optional<int> ServerOptions::Parse(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2;
    }
    return std::nullopt;
}
