// zelvane-sim: the acquisition-server simulator on the command line.
//   zelvane-sim [--bind ADDR] [--port N] [--max-clients N] [--stall-timeout MS] [--demo]
//               [--allow ADDR[/PREFIX],...] [--token-file FILE] [--insecure-open]
// Prints "listening on ADDR:PORT" first, then "command: TEXT" for every command
// received. Standard input lines "event STRING ID TTL" send an event record to
// every open stream; "quit" ends it, as do SIGINT and SIGTERM. Other messages go
// to standard error; what a client sent is shown escaped. Bound beyond loopback
// without a way for clients to prove themselves it does not start (exit 2).
#include "simulator/ServerConsole.h"
#include "simulator/ServerOptions.h"
#include "simulator/SimEventParser.h"
#include "simulator/SimServer.h"
#include "text/PeerText.h"
#include "zelvane/Version.h"

#include <CLI/CLI.hpp>
#include <asio.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Reads standard input until "quit" or its end; stops the signal wait on "quit".
void ReadInput(SimServer& server, ServerConsole& console, asio::io_context& waiter) {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto words = SimEventParser::SplitWords(line);
        if (words.empty()) continue;
        if (words[0] == "quit" || words[0] == "exit") {
            waiter.stop();
            return;
        }
        SimEvent event;
        std::string error;
        if (words[0] != "event") {
            console.Error("unknown input; expected: event STRING ID TTL, or quit");
        } else if (!SimEventParser::ParseEvent(words, 1, event, error)) {
            console.Error("bad event line: " + error);
        } else {
            server.EmitEvent(event.text, event.id, event.ttl);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ServerOptions options;
    bool demo = false;
    CLI::App app("The acquisition-server simulator.", "zelvane-sim");
    app.footer("standard input: event STRING ID TTL | quit");
    app.set_version_flag("--version", std::string("zelvane-sim v") + ZelvaneVersion::kNumber);
    options.AddTo(app);
    app.add_flag("--demo", demo,
                 "Send a few timed events (TrialStart, Stimulus, Reward, TrialEnd)");
    if (auto exitCode = ServerOptions::Parse(app, argc, argv)) return *exitCode;
    std::string error;
    if (!options.Prepare(error)) {
        std::fputs(("zelvane-sim: " + error + "\n").c_str(), stderr);
        return 2;
    }

    ServerConsole console;
    SimServer server;
    server.SetLogSink([&console](const std::string& line) { console.Error(line); });
    server.SetCommandObserver([&console](const std::string& command) {
        console.Out("command: " + ShownPeerText(command));
    });
    server.SetEventObserver([&console](const SimEvent& event, int streams) {
        console.Error("event \"" + ShownPeerText(event.text) + "\" " + std::to_string(event.id) +
                      " " + std::to_string(event.ttl) + " sent to " + std::to_string(streams) +
                      " stream(s)");
    });
    // Made before the server listens: clients that take every descriptor left
    // must not leave the signal wait without one.
    asio::io_context waiter;
    asio::signal_set signals(waiter, SIGINT, SIGTERM);
    signals.async_wait([&waiter](const std::error_code&, int) { waiter.stop(); });

    if (!console.StartServer(server, options, "zelvane-sim")) return 1;
    if (demo) server.StartDemo(std::chrono::milliseconds(2500));

    std::thread input([&] { ReadInput(server, console, waiter); });
    input.detach();  // may sit in a read of standard input until the process ends
    waiter.run();
    server.Stop();
    std::fflush(stdout);
    std::_Exit(0);
}
