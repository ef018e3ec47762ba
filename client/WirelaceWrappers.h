// The program's wrappers around the client library's out-parameter operations.
// They copy what the library hands out into standard containers and give every
// buffer back through FreeArray. Safe from any thread, as the client is.
#pragma once

#include "client/WirelaceClient.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A flag shared with the client while commands are armed to follow each other:
// the next one leaves only while it is true. Shared, so that it outlives every
// command armed with it, whoever holds it last.
using RunGate = std::shared_ptr<const std::atomic<bool>>;

// Empties both lists, then fills them with the server's object names and types,
// parallel by index. Returns false (lists empty) when discovery fails.
bool GetDASObjectsAndTypes(VymWirelace::WirelaceClient& client, std::vector<std::wstring>& names,
                           std::vector<std::wstring>& types);

// Sends command; on true reply holds the server's reply, on false it is empty.
bool SendCommand(VymWirelace::WirelaceClient& client, const std::wstring& command,
                 std::wstring& reply);

// SendCommand in two steps: Begin writes the command and returns at once, Finish
// waits for its reply (see WirelaceClient::BeginCommandInternal). On a false
// Begin nothing is pending; Finish's results are SendCommand's.
bool BeginSendCommand(VymWirelace::WirelaceClient& client, const std::wstring& command,
                      VymWirelace::CommandInFlight& inFlight,
                      VymWirelace::WriteWait wait = VymWirelace::WriteWait::UpToTimeout);
bool FinishSendCommand(VymWirelace::WirelaceClient& client, VymWirelace::CommandInFlight& inFlight,
                       std::wstring& reply);
// As above; on true, status is the reply's status: 0 (done) or 1 (failed).
bool FinishSendCommand(VymWirelace::WirelaceClient& client, VymWirelace::CommandInFlight& inFlight,
                       std::wstring& reply, int& status);

// BeginSendCommand for commands that follow each other: the first is written
// now, each next one the moment the reply to the one before it is read, while
// proceed is true then (see WirelaceClient::BeginCommandsInternal). inFlight gets
// one entry per command. Once inFlight[i] is finished, inFlight[i + 1].IsPending()
// tells whether its command went out; it is then taken with FinishSendCommand.
bool BeginSendCommands(VymWirelace::WirelaceClient& client,
                       const std::vector<std::wstring>& commands, const RunGate& proceed,
                       std::vector<VymWirelace::CommandInFlight>& inFlight,
                       VymWirelace::WriteWait wait = VymWirelace::WriteWait::UpToTimeout);
// BeginSendCommands in two steps (see WirelaceClient::PrepareCommandsInternal):
// PrepareSendCommands readies the commands without writing anything,
// WritePreparedCommand writes the first of them.
bool PrepareSendCommands(VymWirelace::WirelaceClient& client,
                         const std::vector<std::wstring>& commands, const RunGate& proceed,
                         std::vector<VymWirelace::CommandInFlight>& inFlight);
bool WritePreparedCommand(VymWirelace::WirelaceClient& client,
                          std::vector<VymWirelace::CommandInFlight>& inFlight);

// The library's version text, empty when it gives none.
std::wstring GetClientVersionString(VymWirelace::WirelaceClient& client);
