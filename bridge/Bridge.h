// Bridge puts a device behind the protocol's server. It reads the device's lines:
// "event STRING ID TTL" becomes a record for every open stream, "ok..." and
// "error..." answer a command waiting (with --ack), "#..." is a comment, anything
// else is reported and skipped. Its notes for the operator show the device's
// text escaped and cut (DeviceProtocol::Shown), at most ten a second with the
// number of the rest. Each command the server receives goes to the
// device as one line; its reply says that it was written (without --ack) or is
// the device's answer (with --ack), or why it could not be.
//
// An answer never goes to the wrong command. With numbered commands each line
// carries its number and each answer names it, so a late or second answer finds
// nobody waiting. Without numbers answers are taken in order; once a command
// has gone unanswered the bridge is out of step: it fails the commands still
// waiting, refuses new ones, and is back in step when every answer owed has
// come or the device has been silent for a whole timeout.
//
// The bridge runs on the server's I/O thread: Attach installs it on the server
// before Start, and the server's stop hook stops the device. The server, the
// console and the device must outlive the server's Stop.
#pragma once

#include "bridge/DeviceLink.h"
#include "bridge/DeviceProtocol.h"
#include "bridge/EventLines.h"
#include "bridge/NoteLimiter.h"
#include "simulator/SimServer.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class ServerConsole;

class Bridge {
  public:
    struct Options {
        bool ack = false;                         // wait for the device's answer
        bool numbered = false;                    // "N COMMAND" out, "ok N ..." back (ack only)
        std::chrono::milliseconds timeout{1000};  // how long, with ack
        std::function<void()> onDeviceFinished;   // the device is gone for good: end
    };

    Bridge(SimServer& server, ServerConsole& console, Options options);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // What a device link calls back; build the link with these, then Attach it.
    DeviceLink::Handlers DeviceHandlers();
    // Installs the bridge as the server's command handler with its observers and
    // stop hook; call once, before the server starts.
    void Attach(DeviceLink& device);

  private:
    struct WaitingCommand {
        std::uint64_t id;  // the command's number, on the line when numbered
        std::string text;
        SimServer::Reply reply;
        std::chrono::steady_clock::time_point deadline;
    };

    void handleCommand(const std::string& text, const SimServer::Reply& reply);
    void refuse(const std::string& text, const SimServer::Reply& reply, const char* why);
    void handleLine(const std::string& line);
    void handleEvent(const std::string& line);
    void handleAnswer(const std::string& line, DeviceLineKind kind);
    void handleNumberedAnswer(const std::string& line, DeviceLineKind kind);
    void handleAnswerInOrder(const std::string& line, bool ok);
    void deviceLost();
    void fail(std::uint64_t id);
    void armTimeout();
    void timeOut();
    void fallOutOfStep(const WaitingCommand& unanswered);
    void armQuietTimer();
    void backInStep(const std::string& how);
    // A note for the operator, at most NoteLimiter::kPerSecond a second; the
    // number held back is told with the next one shown, or a second later.
    void note(const std::string& line);
    // A note of what, followed by the device's line as DeviceProtocol::Shown shows it.
    void noteLine(const std::string& what, const std::string& deviceLine);
    void tellHeldNotes();

    SimServer& server;
    ServerConsole& console;
    Options options;
    DeviceLink* device = nullptr;
    asio::steady_timer answerTimer;
    asio::steady_timer quietTimer;       // ends the out-of-step state of a silent device
    std::deque<WaitingCommand> waiting;  // commands written or queued, oldest first (ack only)
    std::uint64_t nextId = 1;            // never reused, so an old number never matches
    std::size_t answersOwed = 0;         // unnumbered answers that may still come: out of step
    NoteLimiter deviceNotes;
    asio::steady_timer heldNotesTimer;  // tells the count of the notes held back
    bool heldNotesArmed = false;
    EventLines eventLines;
};
