// zelvane-bridge: the protocol's server in front of a device that speaks lines.
//   zelvane-bridge [--bind ADDR] [--port N] [--max-clients N]
//                  [--allow ADDR[/PREFIX],...] [--token-file FILE] [--insecure-open]
//                  (--serial PATH [--baud N] | --exec PROGRAM [ARG...])
//                  [--ack [--numbered] [--timeout MS]] [--timestamps]
//   zelvane-bridge [server options] --open-ephys [HOST] [--events-port N]
//                  [--commands-port N] [--timeout MS] [--timestamps]
// Prints "listening on ADDR:PORT" first, then "event: ..." for every event (at
// most 20 lines a second, then one "events: N more ..." line a second),
// "command: ..." for every command sent to the device and "refused: ... (why)"
// for every command not sent (with --open-ephys "reply: ..." for every reply);
// notes go to standard error. Ends on SIGINT or
// SIGTERM with 0, and with 1 when the program behind --exec ends. Bound beyond
// loopback without --allow, --token-file or --insecure-open it does not start
// (exit 2).
#include "bridge/Bridge.h"
#include "bridge/ExecLink.h"
#include "bridge/OpenEphysBridge.h"
#include "bridge/SerialLink.h"
#include "simulator/ServerConsole.h"
#include "simulator/ServerOptions.h"
#include "simulator/SimServer.h"
#include "zelvane/Version.h"

#include <CLI/CLI.hpp>
#include <asio.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct BridgeOptions {
    ServerOptions server;
    std::string serialPath;
    int baud = SerialLink::kDefaultBaud;
    std::vector<std::string> command;  // --exec PROGRAM ARG...
    bool ack = false;
    bool numbered = false;
    int timeoutMs = 1000;
    bool timestamps = false;
    bool openEphys = false;
    OpenEphysLink::Options openEphysLink;
};

// Everything after --exec belongs to the program, options of ours included, so it
// is cut off before the option parser sees it; the parser keeps only PROGRAM.
std::vector<const char*> SplitExec(int argc, char** argv, std::vector<std::string>& command) {
    std::vector<const char*> ours(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exec") != 0) continue;
        command.assign(argv + i + 1, argv + argc);
        ours.resize(static_cast<std::size_t>(std::min(i + 2, argc)));
        break;
    }
    return ours;
}

std::optional<int> ParseOptions(int argc, char** argv, BridgeOptions& options) {
    CLI::App app(
        "Serves the acquisition protocol in front of a device that speaks lines:\n"
        "a serial port or a program; or in front of Open Ephys GUI over ZeroMQ.\n"
        "See \"Connecting your own hardware\", \"Open Ephys\" and \"Running a rig's\n"
        "bridge on the network\" in the README.",
        "zelvane-bridge");
    app.set_version_flag("--version", std::string("zelvane-bridge v") + ZelvaneVersion::kNumber);
    options.server.AddTo(app);
    std::string program;
    auto* serial = app.add_option("--serial", options.serialPath, "Serial port of the device")
                       ->type_name("PATH");
    app.add_option("--baud", options.baud, "Baud rate of the serial port (8N1)")
        ->capture_default_str()
        ->check(CLI::IsMember(SerialLink::SupportedBauds()).description(""))
        ->needs(serial)
        ->type_name("N");
    auto* exec = app.add_option("--exec", program,
                                "Program to start as the device, with its arguments: "
                                "everything after --exec")
                     ->type_name("PROGRAM [ARG...]")
                     ->excludes(serial);
    auto* ack = app.add_flag("--ack", options.ack,
                             "Wait for the device's answer (a line starting with ok or error)");
    auto* timeout = app.add_option("--timeout", options.timeoutMs,
                                   "How long to wait for an answer (with --ack) or a reply (with "
                                   "--open-ephys), in ms")
                        ->capture_default_str()
                        ->check(CLI::Range(1, 3600 * 1000).description(""))
                        ->type_name("MS");
    app.add_flag("--numbered", options.numbered,
                 "Number the commands: each goes to the device as \"N COMMAND\", and the "
                 "device answers \"ok N TEXT\" or \"error N TEXT\"")
        ->needs(ack);
    auto* openEphys =
        app.add_option("--open-ephys", options.openEphysLink.host,
                       "Serve Open Ephys GUI on HOST: its Event Broadcaster's TTLs and spikes "
                       "become events, and every command goes to its Network Events (see "
                       "docs/open-ephys.md)")
            ->expected(0, 1)
            ->default_str(options.openEphysLink.host)
            ->type_name("[HOST]")
            ->excludes(serial)
            ->excludes(exec)
            ->excludes(ack);
    app.add_option("--events-port", options.openEphysLink.eventsPort,
                   "Port of Open Ephys' Event Broadcaster")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535).description(""))
        ->needs(openEphys)
        ->type_name("N");
    app.add_option("--commands-port", options.openEphysLink.commandsPort,
                   "Port of Open Ephys' Network Events")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535).description(""))
        ->needs(openEphys)
        ->type_name("N");
    app.add_flag("--timestamps", options.timestamps,
                 "Begin every line of output with the local time, to the microsecond");
    std::vector<const char*> ours = SplitExec(argc, argv, options.command);
    if (auto exitCode = ServerOptions::Parse(app, static_cast<int>(ours.size()), ours.data()))
        return exitCode;
    options.openEphys = openEphys->count() > 0;
    if (serial->count() == 0 && exec->count() == 0 && !options.openEphys) {
        std::fputs(
            "zelvane-bridge: give --serial PATH, --exec PROGRAM or --open-ephys [HOST]\n"
            "Run with --help for more information.\n",
            stderr);
        return 2;
    }
    if (timeout->count() > 0 && !options.ack && !options.openEphys) {
        std::fputs(
            "zelvane-bridge: --timeout needs --ack or --open-ephys\n"
            "Run with --help for more information.\n",
            stderr);
        return 2;
    }
    if (options.openEphys && options.openEphysLink.host.empty())
        options.openEphysLink.host = "127.0.0.1";
    options.openEphysLink.timeout = std::chrono::milliseconds(options.timeoutMs);
    std::string error;
    if (!options.server.Prepare(error)) {
        std::fputs(("zelvane-bridge: " + error + "\n").c_str(), stderr);
        return 2;
    }
    return std::nullopt;
}

// Open Ephys behind the server until SIGINT or SIGTERM.
int ServeOpenEphys(const BridgeOptions& options) {
    asio::io_context waiter;
    ServerConsole console(options.timestamps);
    SimServer server;
    OpenEphysBridge bridge(server, console, options.openEphysLink);
    std::string error;
    if (!bridge.Attach(error)) {
        console.Error("zelvane-bridge: " + error);
        return 1;
    }
    if (!console.StartServer(server, options.server, "zelvane-bridge")) {
        server.Stop();
        return 1;
    }
    asio::signal_set signals(waiter, SIGINT, SIGTERM);
    signals.async_wait([&waiter](const std::error_code&, int) { waiter.stop(); });
    waiter.run();
    server.Stop();
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    BridgeOptions options;
    if (auto exitCode = ParseOptions(argc, argv, options)) return *exitCode;
    if (options.openEphys) return ServeOpenEphys(options);
    // A program that has ended must not kill the bridge through a write to its input.
    std::signal(SIGPIPE, SIG_IGN);

    asio::io_context waiter;
    std::atomic<bool> deviceFinished{false};
    ServerConsole console(options.timestamps);
    SimServer server;
    Bridge::Options bridgeOptions;
    bridgeOptions.ack = options.ack;
    bridgeOptions.numbered = options.numbered;
    bridgeOptions.timeout = std::chrono::milliseconds(options.timeoutMs);
    bridgeOptions.onDeviceFinished = [&] {
        deviceFinished = true;
        waiter.stop();
    };
    Bridge bridge(server, console, std::move(bridgeOptions));
    std::unique_ptr<DeviceLink> device;
    if (!options.command.empty()) {
        device =
            std::make_unique<ExecLink>(server.Context(), options.command, bridge.DeviceHandlers());
    } else {
        device = std::make_unique<SerialLink>(server.Context(), options.serialPath, options.baud,
                                              bridge.DeviceHandlers());
    }
    bridge.Attach(*device);
    // Before the server's thread exists: the program is forked from one thread,
    // and inherits no listening socket.
    device->Start();
    if (deviceFinished) return 1;
    if (!console.StartServer(server, options.server, "zelvane-bridge")) {
        device->Stop();
        return 1;
    }

    asio::signal_set signals(waiter, SIGINT, SIGTERM);
    signals.async_wait([&waiter](const std::error_code&, int) { waiter.stop(); });
    waiter.run();
    server.Stop();
    std::fflush(stdout);
    return deviceFinished ? 1 : 0;
}
