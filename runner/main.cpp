// zelvane-run: the rules of a setup without a window.
//   zelvane-run [options] SETUP.cfg
//   zelvane-run --replay EVENTS [--speed X] [options] SETUP.cfg
// At the end it prints a summary of the runs on standard error (--summary FILE:
// also as JSON); --status SECONDS adds a status line every SECONDS.
// Exit codes: 0 after a clean end; 1 when the server cannot be reached at the
// start or the connection is lost with --no-reconnect; 2 for bad options (also a
// --metrics address that cannot be listened on), a setup
// that fails to load, a record that cannot be created, a bad replay or --on-stop
// file; 3 when the session ran but its record, log or summary could not be
// written in full (a full disk).
#include "core/WaitTable.h"
#include "metrics/MetricsAddress.h"
#include "runner/HeadlessSession.h"
#include "runner/ReplayEvents.h"
#include "runner/ServerNameCheck.h"
#include "script/ConfigFileProcessor.h"
#include "text/Utf8.h"
#include "zelvane/Version.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// Option checks with short messages (CLI11's own name the whole range of a double).
std::string AboveZero(const std::string& text) {
    double value = 0;
    return CLI::detail::lexical_cast(text, value) && std::isfinite(value) && value > 0
               ? std::string()
               : "must be a number above 0";
}

std::string NotNegative(const std::string& text) {
    double value = 0;
    return CLI::detail::lexical_cast(text, value) && std::isfinite(value) && value >= 0
               ? std::string()
               : "must be a number, 0 or above";
}

std::string ServerNameCheck(const std::string& text) {
    return IsServerName(text) ? std::string()
                              : "must be HOST or HOST:PORT, with PORT from 1 to 65535";
}

std::string MetricsAddressCheck(const std::string& text) {
    MetricsAddress address;
    std::string error;
    return MetricsAddress::Parse(text, address, error) == 0 ? std::string() : error;
}

std::string FileNameCheck(const std::string& text) {
    return text.empty() ? "must name a file" : std::string();
}

// True when both name one existing file.
bool SameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

// 0, or a speed a replay can keep (ReplayEvents::IsReplaySpeed).
std::string ReplaySpeed(const std::string& text) {
    double value = 0;
    return CLI::detail::lexical_cast(text, value) && ReplayEvents::IsReplaySpeed(value)
               ? std::string()
               : "must be 0, or a number from 0.001 to 1000000";
}

void AddOptions(CLI::App& app, RunnerOptions& options, bool& noReconnect) {
    app.add_option("SETUP.cfg", options.setup, "the setup to run")->required();
    app.add_option("--server", options.server, "HOST[:PORT] of the acquisition server")
        ->check(ServerNameCheck)
        ->capture_default_str();
    app.add_option("--log-dir", options.logDirectory, "folder of the log files")
        ->capture_default_str();
    app.add_option("--duration", options.durationSeconds, "stop after SECONDS")->check(AboveZero);
    app.add_option("--grace", options.graceSeconds,
                   "at the end, wait up to SECONDS for the runs in progress to finish")
        ->check(NotNegative)
        ->capture_default_str();
    app.add_flag("--no-reconnect", noReconnect,
                 "exit with 1 when the connection is lost instead of retrying");
    app.add_option("--on-stop", options.onStop,
                   "send the commands of FILE (one a line, -delay N pauses, # comments) once "
                   "at the end, after the runs, before disconnecting");
    app.add_option("--record", options.record, "write the session record (JSON Lines) to FILE")
        ->check(FileNameCheck);
    app.add_option("--replay", options.replay,
                   "feed the events of a session record or an event list to a built-in server");
    app.add_option("--speed", options.speed,
                   "replay spacing scale (2: twice as fast; 0: each event after the runs before)")
        ->check(ReplaySpeed)
        ->capture_default_str();
    app.add_option("--summary", options.summary,
                   "also write the summary printed at the end as JSON to FILE");
    app.add_option("--status", options.statusSeconds,
                   "print a status line on standard error every SECONDS")
        ->check(CLI::PositiveNumber);
    app.add_option("--token-file", options.tokenFile,
                   "send the token in FILE (private to its owner) to a server that asks for one")
        ->check(CLI::ExistingFile);
    app.add_option("--metrics", options.metrics,
                   "serve the run statistics and the connection's state to Prometheus at "
                   "http://[HOST:]PORT/metrics (HOST 127.0.0.1 unless given; 0.0.0.0 lets "
                   "any machine that reaches the port read them; PORT 0 picks a free one, "
                   "told in the log)")
        ->type_name("[HOST:]PORT")
        ->check(MetricsAddressCheck);
    app.add_flag("--quiet", options.quiet,
                 "print only the log's warnings and errors, at most 10 a second (the log file "
                 "keeps every line)");
    app.footer(
        "Exit status: 0 after a clean end; 1 when the server cannot be reached at the start, or "
        "the connection is lost with --no-reconnect; 2 for a usage or setup error (options, "
        "a --metrics address that cannot be listened on, "
        "setup, record, replay, --on-stop or token file, log folder); 3 when the session ran "
        "but its record, log or summary could not be written in full (a full disk): the data "
        "are incomplete, and standard error says which file and why.");
}

}  // namespace

int main(int argc, char** argv) {
    // Room for one sleeping worker per event before any thread starts.
    ReserveWaitTable();
    CLI::App app{"Runs the event rules of a Zelvane setup without a window."};
    app.name("zelvane-run");
    app.set_version_flag("--version", "zelvane-run " + ToUtf8(ZelvaneVersion::kLabel));
    RunnerOptions options;
    bool noReconnect = false;
    AddOptions(app, options, noReconnect);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : HeadlessSession::kExitSetup;
    }
    options.reconnect = !noReconnect;
    if (!options.replay.empty() && SameFile(options.record, options.replay)) {
        std::fprintf(stderr,
                     "--record: must not name the --replay input\nRun with --help for more "
                     "information.\n");
        return HeadlessSession::kExitSetup;
    }

    // Blocked before any thread starts, so every thread inherits the mask and the
    // session takes the signals with sigtimedwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A file size limit then fails a write (EFBIG), which the session reports,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    HeadlessSession session(options);
    return session.Run();
}
