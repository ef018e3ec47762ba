// The program's wrappers around the client library's out-parameter operations.
// They copy what the library hands out into standard containers and give every
// buffer back through FreeArray. Safe from any thread, as the client is.
#pragma once

#include "client/WirelaceClient.h"

#include <atomic>
#include <string>
#include <vector>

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
                      VymWirelace::CommandInFlight& inFlight);
bool FinishSendCommand(VymWirelace::WirelaceClient& client, VymWirelace::CommandInFlight& inFlight,
                       std::wstring& reply);
// As above; on true, status is the reply's status: 0 (done) or 1 (failed).
bool FinishSendCommand(VymWirelace::WirelaceClient& client, VymWirelace::CommandInFlight& inFlight,
                       std::wstring& reply, int& status);

// Arms command to be written by the library's own thread the moment the reply to
// after is read, while proceed is true then (see WirelaceClient::ChainCommandInternal).
// Once after is finished, next.IsPending() tells whether it went out; it is then
// taken with FinishSendCommand.
bool ChainSendCommand(VymWirelace::WirelaceClient& client, VymWirelace::CommandInFlight& after,
                      const std::wstring& command, const std::atomic<bool>& proceed,
                      VymWirelace::CommandInFlight& next);

// The library's version text, empty when it gives none.
std::wstring GetClientVersionString(VymWirelace::WirelaceClient& client);
