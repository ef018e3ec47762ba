// zelvane-sim: the acquisition-server simulator on the command line.
//   zelvane-sim [--bind ADDR] [--port N] [--demo]
// Prints "listening on ADDR:PORT" first, then "command: TEXT" for every command
// received. Standard input lines "event STRING ID TTL" send an event record to
// every open stream; "quit" ends it, as do SIGINT and SIGTERM. Other messages go
// to standard error.
#include "simulator/SimEventParser.h"
#include "simulator/SimServer.h"

#include <asio.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string bindAddress = "127.0.0.1";
    unsigned short port = 7313;
    bool demo = false;
};

constexpr const char* kUsage =
    "usage: zelvane-sim [--bind ADDR] [--port N] [--demo]\n"
    "  --bind ADDR  address to listen on (default 127.0.0.1)\n"
    "  --port N     port to listen on (default 7313; 0 picks a free port)\n"
    "  --demo       send a few timed events (TrialStart, Stimulus, Reward, TrialEnd)\n"
    "standard input: event STRING ID TTL | quit\n";

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--demo") {
            options.demo = true;
        } else if (argument == "--bind" && i + 1 < argc) {
            options.bindAddress = argv[++i];
        } else if (argument == "--port" && i + 1 < argc) {
            const char* text = argv[++i];
            unsigned value = 0;
            auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
            if (error != std::errc() || *end != '\0' || value > 65535) return false;
            options.port = static_cast<unsigned short>(value);
        } else {
            return false;
        }
    }
    return true;
}

std::mutex outputLock;

void PrintLine(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Reads standard input until "quit" or its end; stops the signal wait on "quit".
void ReadInput(SimServer& server, asio::io_context& waiter) {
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
            PrintError("unknown input; expected: event STRING ID TTL, or quit");
        } else if (!SimEventParser::ParseEvent(words, 1, event, error)) {
            PrintError("bad event line: " + error);
        } else {
            server.EmitEvent(event.text, event.id, event.ttl);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    SimServer server;
    server.SetLogSink(PrintError);
    server.SetCommandObserver([](const std::string& command) { PrintLine("command: " + command); });
    server.SetEventObserver([](const SimEvent& event, int streams) {
        PrintError("event \"" + event.text + "\" " + std::to_string(event.id) + " " +
                   std::to_string(event.ttl) + " sent to " + std::to_string(streams) +
                   " stream(s)");
    });
    std::string error;
    {
        // Held so that no command line can come before the listening line.
        std::lock_guard guard(outputLock);
        if (!server.Start(options.bindAddress, options.port, error)) {
            std::fprintf(stderr, "zelvane-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("listening on %s:%u\n", server.Address().c_str(), server.Port());
        std::fflush(stdout);
    }
    if (options.demo) server.StartDemo(std::chrono::milliseconds(2500));

    asio::io_context waiter;
    asio::signal_set signals(waiter, SIGINT, SIGTERM);
    signals.async_wait([&waiter](const std::error_code&, int) { waiter.stop(); });
    std::thread input([&] { ReadInput(server, waiter); });
    input.detach();  // may sit in a read of standard input until the process ends
    waiter.run();
    server.Stop();
    std::fflush(stdout);
    std::_Exit(0);
}
