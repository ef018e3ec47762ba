// zelvane: the experiment-control window.
//   zelvane [--record FILE] [--token-file FILE] [--metrics [HOST:]PORT] [--help] [--version]
// --record writes the session record (JSON Lines, docs/session-record.md).
// --token-file names the file of the token a server may ask for in the greeting.
// --metrics serves the run statistics to Prometheus (docs/fleet.md).
//
// The process-wide objects are created here, before the window, and passed down.
// The client is created before the event table because the table's response
// workers send through it, and the session record and the run statistics before
// the table because they report to them: destruction in reverse order stops every
// worker (the table's destructor) before the record and the client go.
#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/RunStatistics.h"
#include "core/WaitTable.h"
#include "metrics/MetricsAddress.h"
#include "record/SessionRecord.h"
#include "script/CommandProcessor.h"
#include "text/SecretFile.h"
#include "text/Utf8.h"
#include "ui/ZelvaneApp.h"
#include "zelvane/Version.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// Empty when the program goes on; otherwise the exit code: 0 after --help or
// --version, 2 after a message about bad options.
std::optional<int> ParseOptions(CLI::App& options, int argc, char** argv) {
    try {
        options.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return options.exit(error) == 0 ? 0 : 2;
    }
    return std::nullopt;
}

std::string MetricsAddressCheck(const std::string& text) {
    MetricsAddress address;
    std::string error;
    return MetricsAddress::Parse(text, address, error) == 0 ? std::string() : error;
}

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Whether Qt will find a display, asked before it starts: without one it ends
// the process with an abort. A platform named with -platform or in
// QT_QPA_PLATFORM is taken at its word unless it is X11 or Wayland.
bool HasDisplay(int argc, char** argv) {
#if defined(_WIN32) || defined(__APPLE__)
    (void)argc;
    (void)argv;
    return true;
#else
    std::string_view platform = IsSet("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    }
    if (platform.starts_with("xcb")) return IsSet("DISPLAY");
    if (platform.starts_with("wayland")) return IsSet("WAYLAND_DISPLAY");
    if (!platform.empty()) return true;
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Room for one sleeping worker per event before any thread starts.
    ReserveWaitTable();
    // A file size limit then fails a write (EFBIG), which the window reports,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App options{"The Zelvane experiment-control window."};
    options.name("zelvane");
    options.set_version_flag("--version", "zelvane " + ToUtf8(ZelvaneVersion::kLabel));
    std::string recordPath;
    options.add_option("--record", recordPath, "write the session record (JSON Lines) to FILE");
    std::string tokenFile;
    options.add_option("--token-file", tokenFile,
                       "send the token in FILE (private to its owner) to a server that asks "
                       "for one");
    std::string metrics;
    options
        .add_option("--metrics", metrics,
                    "serve the run statistics and the connection's state to Prometheus at "
                    "http://[HOST:]PORT/metrics (HOST 127.0.0.1 unless given; 0.0.0.0 lets any "
                    "machine that reaches the port read them; PORT 0 picks a free one, told "
                    "in the message list)")
        ->type_name("[HOST:]PORT")
        ->check(MetricsAddressCheck);
    // --help and --version are answered before Qt starts, which needs a display;
    // Qt's own options (-platform, -style, ...) are left to it.
    options.allow_extras();
    if (const std::optional<int> exitCode = ParseOptions(options, argc, argv)) return *exitCode;
    if (!HasDisplay(argc, argv)) {
        std::fputs(
            "zelvane: needs a graphical display, and found none (DISPLAY and "
            "WAYLAND_DISPLAY are not set); zelvane-run runs a setup without one\n",
            stderr);
        return 1;
    }

    // Qt takes its own options out of argc and argv; what is left must be ours.
    ZelvaneApp application(argc, argv);
    options.allow_extras(false);
    if (const std::optional<int> exitCode = ParseOptions(options, argc, argv)) return *exitCode;

    std::string token;
    if (!tokenFile.empty()) {
        std::string error;
        if (ReadSecretFile(tokenFile, token, error) != 0) {
            std::fprintf(stderr, "zelvane: %s\n", error.c_str());
            return 2;
        }
    }

    VymWirelace::WirelaceClient client;
    client.SetAccessToken(token);
    SessionRecord record;
    RunStatistics statistics;
    EventProcessor eventTable(client);
    CommandProcessor commandProcessor(eventTable);
    std::optional<MetricsAddress> metricsAddress;
    if (!metrics.empty()) {
        std::string error;
        MetricsAddress::Parse(metrics, metricsAddress.emplace(), error);  // checked above
    }
    return application.InitInstance(client, eventTable, commandProcessor, record, statistics,
                                    FromUtf8(recordPath), metricsAddress);
}
