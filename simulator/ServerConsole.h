// ServerConsole writes the lines of a server program: on standard output what a
// script reads ("listening on ADDR:PORT" first, then a line per event or
// command), on standard error notes for the operator. Every line is written
// whole and flushed at once. Safe for concurrent use from any thread.
#pragma once

#include <mutex>
#include <string>

class SimServer;
struct ServerOptions;

class ServerConsole {
  public:
    ServerConsole() = default;
    ServerConsole(const ServerConsole&) = delete;
    ServerConsole& operator=(const ServerConsole&) = delete;

    void Out(const std::string& line);
    void Error(const std::string& line);

    // Starts server on the options' address and prints "listening on ADDR:PORT"
    // before any other line can be written. On failure writes "program: why" on
    // standard error and returns false.
    bool StartServer(SimServer& server, const ServerOptions& options, const std::string& program);

  private:
    std::mutex lock;  // one line at a time on either stream
};
