/*
 * Carries the listening settings from command line to server in a fixed order: AddTo binds the
 * fields to options, Parse fills them, Prepare turns the raw strings into allowList and token, and
 * Apply copies the results into a SimServer. IsOpen and AccessLines read what Prepare filled, so
 * they mean something only after it has succeeded. Bind address and port are not part of Apply, as
 * SimServer::Start takes them as arguments.
 */
#include "simulator/ServerOptions.h"

#include <CLI/CLI.hpp>
#include <asio/ip/address.hpp>

// CLI11 keeps references to the fields, so this object must stay in place until parsing is done.
// capture_default_str takes the help text's default from the field's value at this moment.
void ServerOptions::AddTo(CLI::App& app) {
    app.add_option("--bind", bindAddress,
                   "Address to listen on. One that is not loopback (127.0.0.0/8, ::1) needs "
                   "--allow, --token-file or --insecure-open")
        ->capture_default_str()
        ->type_name("ADDR");
    app.add_option("--port", port, "Port to listen on; 0 picks a free port")
        ->capture_default_str()
        ->type_name("N");
    app.add_option("--max-clients", maxClients,
                   "Clients served at once; those beyond are closed when they greet")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 20).description(""))
        ->type_name("N");
    app.add_option("--stall-timeout", stallTimeoutMs,
                   "A client that takes none of the bytes written to it for this many "
                   "milliseconds is closed. One that reads, but more slowly than events come, "
                   "is kept: the events beyond its backlog are left out and it is told how many")
        ->capture_default_str()
        ->check(CLI::Range(100, 3600000).description(""))
        ->type_name("MS");
    app.add_option("--allow", allow,
                   "Serve only clients from these addresses or networks (IPv4 or IPv6, "
                   "comma-separated, for example 10.0.0.5,10.0.1.0/24); a connection from "
                   "elsewhere is closed at once")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("ADDR[/PREFIX],...");
    app.add_option("--token-file", tokenFile,
                   "Serve only clients that send the shared secret held in FILE (the file's "
                   "content without trailing line ends or blanks, at most 4096 bytes). FILE "
                   "must be readable by its owner only (chmod 600 FILE)")
        ->type_name("FILE");
    app.add_flag("--insecure-open", insecureOpen,
                 "Listen beyond loopback without --allow or --token-file: anyone who can reach "
                 "the port can drive the server and what is behind it");
}

bool ServerOptions::Prepare(std::string& error) {
    for (const std::string& entry : allow) {
        if (!allowList.Add(entry, error)) return false;
    }
    // The token must be loaded before the check below, which asks whether one is set.
    if (!tokenFile.empty() && !token.Load(tokenFile, error)) return false;
    if (!BindsLoopback() && !allowList.InUse() && !token.IsSet() && !insecureOpen) {
        error = "refusing to listen on " + bindAddress +
                ", which is not a loopback address, without --allow ADDR[/PREFIX],... "
                "(only those hosts), --token-file FILE (a shared secret) or --insecure-open "
                "(anyone who can reach the port)";
        return false;
    }
    return true;
}

bool ServerOptions::BindsLoopback() const {
    std::error_code code;
    const auto address = asio::ip::make_address(bindAddress, code);
    // Text that make_address cannot read, such as the name "localhost", gives true, so Prepare
    // lets it through and Start fails with its "bad bind address" message.
    return code || AllowList::Unmapped(address).is_loopback();
}

// Does not look at insecureOpen: once Prepare has returned true, this condition can hold only if
// that flag was given.
bool ServerOptions::IsOpen() const {
    return !BindsLoopback() && !allowList.InUse() && !token.IsSet();
}

std::vector<std::string> ServerOptions::AccessLines(const std::string& address,
                                                    unsigned short boundPort) const {
    std::vector<std::string> lines;
    if (IsOpen()) {
        lines.push_back("WARNING: --insecure-open: anyone who can reach " + address + " port " +
                        std::to_string(boundPort) +
                        " can drive this server and whatever it controls; no address or token "
                        "is checked");
    }
    if (allowList.InUse()) lines.push_back("clients allowed from: " + allowList.Describe());
    // Names the file, not the secret in it.
    if (token.IsSet()) lines.push_back("clients must send the token from " + tokenFile);
    return lines;
}

// Call before Start, since the server's setters for these values take no lock.
void ServerOptions::Apply(SimServer& server) const {
    server.SetMaxClients(maxClients);
    server.SetStallTimeout(std::chrono::milliseconds(stallTimeoutMs));
    server.SetAllowList(allowList);
    server.SetToken(token);
}

std::optional<int> ServerOptions::Parse(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 throws for --help as well as for errors; exit prints the fitting text and returns
        // CLI11's own code, which is reduced to 0 or 2 here.
        const int code = app.exit(error);
        return code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2;
    }
    return std::nullopt;
}
