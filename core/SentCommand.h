// SentCommand is a command of a run that has gone out to the server (or failed to),
// with what is learnt of it until its lines are written: its reply, and the
// commands armed to follow it. Move-only; owned by one thread at a time (the
// worker, or the thread that reads the records until it hands the run over).
#pragma once

#include "client/WirelaceClient.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct SentCommand {
    std::wstring command;
    bool sent = false;           // it went out; otherwise its send failed
    std::uint64_t sendTime = 0;  // RunObserver::Now()'s clock when it went out
    VymWirelace::CommandInFlight inFlight;
    // The next command, armed to go out when this one's reply is read.
    std::unique_ptr<SentCommand> armed;
    // Filled by ResponseRunner::AwaitReply.
    bool replied = false;
    std::wstring reply;
    int replyStatus = 0;          // 0 done, 1 failed (when replied)
    std::uint64_t replyTime = 0;  // RunObserver::Now()'s clock when the reply was read
    // When the reply was read from the server, or when the wait for it failed.
    std::chrono::steady_clock::time_point replyReceived;
};
