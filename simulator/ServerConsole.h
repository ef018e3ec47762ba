// ServerConsole writes the lines of a server program: on standard output what a
// script reads ("listening on ADDR:PORT" first, then a line per event or
// command), on standard error notes for the operator. Every line is written
// whole and flushed at once, behind the local time to the microsecond when the
// console was made with timestamps. Safe for concurrent use from any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class SimServer;
struct ServerOptions;

class ServerConsole {
  public:
    ServerConsole() = default;
    explicit ServerConsole(bool timestamps) : timestamps(timestamps) {}
    ServerConsole(const ServerConsole&) = delete;
    ServerConsole& operator=(const ServerConsole&) = delete;

    void Out(const std::string& line);
    void Error(const std::string& line);

    // Starts server on the options' address (prepared: ServerOptions::Prepare) and
    // prints "listening on ADDR:PORT" before any other line can be written, then
    // on standard error what the server lets in (a WARNING when it is open to
    // anyone). On failure writes "program: why" on standard error and returns false.
    bool StartServer(SimServer& server, const ServerOptions& options, const std::string& program);

  private:
    void writeLine(std::FILE* stream, const std::string& line) const;

    const bool timestamps = false;
    std::mutex lock;  // one line at a time on either stream
};
