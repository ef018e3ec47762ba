// ExecLink is a device that is a program: started without a shell, its standard
// output is what the device writes and its standard input what it reads; its
// standard error is passed on to the operator, each line behind the program's
// name. When the program ends (or cannot start), the link says how and reports
// the device finished. Stop ends a program still running: its input closes,
// then SIGTERM, then SIGKILL a second later. Runs on its context's thread as
// DeviceLink says; Start forks, so call it before other threads exist.
#pragma once

#include "bridge/DeviceLink.h"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

class ExecLink : public DeviceLink {
  public:
    // command: the program, looked up on PATH, and its arguments.
    ExecLink(asio::io_context& io, std::vector<std::string> command, Handlers handlers);
    ~ExecLink() override;

    void Start() override;
    void Stop() override;

  private:
    bool spawn(std::string& why);
    void readErrors();
    void OnReadEnd(const std::error_code& error) override;
    void waitForExit();
    void finish();
    void closeAll();

    static constexpr std::chrono::milliseconds kExitPoll{10};
    // How long the last lines on standard error may take after the program ended.
    static constexpr std::chrono::milliseconds kErrorsGrace{500};

    std::vector<std::string> command;
    std::string name;  // the program's file name, before its lines on standard error
    pid_t child = -1;
    int exitStatus = 0;  // as waitpid gave it, once reaped
    asio::posix::stream_descriptor toChild;
    asio::posix::stream_descriptor fromChild;
    asio::posix::stream_descriptor childErrors;
    LineSplitter errorLines;
    std::array<char, 4096> errorBuffer{};
    asio::steady_timer exitTimer;
    bool errorsEnded = false;
    bool reaped = false;
    bool finished = false;
    bool stopped = false;
};
