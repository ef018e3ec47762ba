/*
 * Writes complete lines to standard output and standard error under one lock, so that lines from
 * different threads do not mix. The public methods take the lock and writeLine relies on them for
 * it. Starting the server keeps the lock until the opening lines are out.
 */
#include "simulator/ServerConsole.h"

#include "simulator/ServerOptions.h"
#include "simulator/SimServer.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace {

// "2026-03-01 14:05:09.123456 ": the local time at which a line is written.
std::string LocalTimeStamp() {
    // One clock reading serves both parts; two could straddle a second and pair the old second
    // with the new fraction.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:06} ", local, micros);
}

}  // namespace

void ServerConsole::writeLine(std::FILE* stream, const std::string& line) const {
    // The line is built whole and flushed at once, so a reader on a pipe need not wait for a full
    // buffer.
    const std::string whole = (timestamps ? LocalTimeStamp() : std::string()) + line + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

void ServerConsole::Out(const std::string& line) {
    std::lock_guard guard(lock);
    writeLine(stdout, line);
}

void ServerConsole::Error(const std::string& line) {
    std::lock_guard guard(lock);
    writeLine(stderr, line);
}

bool ServerConsole::StartServer(SimServer& server, const ServerOptions& options,
                                const std::string& program) {
    // Held while the server starts, so that no event or command line comes first.
    std::lock_guard guard(lock);
    options.Apply(server);
    std::string error;
    if (!server.Start(options.bindAddress, options.port, error)) {
        writeLine(stderr, program + ": " + error);
        return false;
    }
    // The address and port come from the started server, not from the options.
    writeLine(stdout, "listening on " + server.Address() + ":" + std::to_string(server.Port()));
    for (const std::string& line : options.AccessLines(server.Address(), server.Port()))
        writeLine(stderr, line);
    return true;
}
