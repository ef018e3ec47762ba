// WirelaceClient is the acquisition client library's connection to one
// acquisition server: discovery of its objects, event streams delivered to a
// callback, and commands with their replies.
//
// Every operation is safe to call from any thread at any time; several threads
// may send commands at once and each gets its own reply. Connecting and waiting
// for a reply are bounded by timeouts, so a dead server never hangs a caller.
// Event records reach the registered callback on the library's own thread, the
// one that reads them from the server, as soon as they are read; the library
// keeps no queue of records. The callback may send commands and close streams;
// it must not connect or destroy the client. After CloseStream,
// DisconnectFromServer or the destructor returns, the callback is never called
// again for that stream (or at all).
//
// An established connection that ends without DisconnectFromServer (the server
// closed it, a read or write failed, a malformed frame) is reported once to the
// connection-lost callback, on the library's own thread, with the reason the
// library's log gives. Once SetConnectionLostCallback returns, a callback it
// replaced is not running and will not run again.
//
// Every array and text the library hands out through an out-parameter belongs to
// the library and must be given back with FreeArray.
#pragma once

#include "client/EventRec.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace VymWirelace {

// context: as registered; records: count consecutive records; name: the object
// whose stream delivered them (valid during the call only).
using EventCallbackFunction = void (*)(void* context, VymDataTypes::EventRec* records, int count,
                                       const wchar_t* name);
// context: as registered; reason: why the connection ended (valid during the call only).
using ConnectionLostFunction = void (*)(void* context, const wchar_t* reason);
// context: as registered; count: events the server did not deliver, in their place
// among the records: the server said it left them out for a client reading too
// slowly, or numbered batches never came (counted as one event each).
using EventsMissedFunction = void (*)(void* context, std::uint64_t count);

// Whether the write of a command may wait when the socket cannot take it at once
// (another thread is writing, or the server reads too slowly): up to the reply
// timeout, or not at all. The thread that reads the records must never wait; a
// command it cannot write at once is not sent, for another thread to send.
enum class WriteWait { UpToTimeout, Never };

// A command written to the server whose reply has not been taken yet (see
// BeginCommandInternal). Move-only, used by one thread at a time; it must not
// outlive its client. Destroyed untaken, it stops the wait for the reply, which
// the library's log then reports as late when it comes.
class CommandInFlight {
  public:
    CommandInFlight();
    ~CommandInFlight();
    CommandInFlight(CommandInFlight&& other) noexcept;
    CommandInFlight& operator=(CommandInFlight&& other) noexcept;

    // True from a successful BeginCommandInternal until FinishCommandInternal. A
    // command chained by BeginCommandsInternal is pending once the command before
    // it has been finished and it went out; until then it may not be asked.
    bool IsPending() const;
    // When the command was sent to the server (a chained one: once pending).
    std::chrono::steady_clock::time_point SentTime() const;
    // When the reply taken by the last successful FinishCommandInternal was read
    // from the connection, before any thread was woken for it; the clock's epoch
    // until then. A caller that times something from the reply starts here.
    std::chrono::steady_clock::time_point ReplyReceivedTime() const { return replyReceivedTime; }

  private:
    friend class WirelaceClient;
    struct State;
    std::unique_ptr<State> state;
    std::chrono::steady_clock::time_point replyReceivedTime;
};

class WirelaceClient {
  public:
    // The port a server name without ":port" is reached on.
    static constexpr unsigned short kDefaultPort = 7313;

    WirelaceClient();
    virtual ~WirelaceClient();
    WirelaceClient(const WirelaceClient&) = delete;
    WirelaceClient& operator=(const WirelaceClient&) = delete;

    void SetCallbackFunctionEV(EventCallbackFunction callback, void* context);
    // Called as the event callback is, on the library's thread, for the events a
    // connection did not deliver to its open streams; nullptr: only logged.
    void SetEventsMissedCallback(EventsMissedFunction callback, void* context);
    // nullptr: losses are only logged. The callback must not destroy the client.
    void SetConnectionLostCallback(ConnectionLostFunction callback, void* context);
    // Names the library's own log file (opened anew, truncated).
    bool SetLogFileName(const wchar_t* fileName);
    // serverName: "host" or "host:port". The flag asks for a blocking connect.
    bool ConnectToServer(const wchar_t* serverName, bool waitForConnection);
    bool SetApplicationName(const wchar_t* applicationName);
    // On true, *objectNames and *objectTypes are arrays of *count texts, parallel by
    // index; the arrays and every text in them go back through FreeArray.
    bool GetDASObjectsAndTypesInternal(wchar_t*** objectNames, wchar_t*** objectTypes, int* count);
    bool OpenStream(const wchar_t* objectName);
    bool CloseStream(const wchar_t* objectName);
    // On true, *reply is the server's reply text, to go back through FreeArray.
    // False when not connected (at once), on a send failure or a reply timeout.
    bool SendCommandInternal(const wchar_t* command, wchar_t** reply);
    // SendCommandInternal in two steps, for a caller with work to do while the
    // reply is on its way. Begin writes the command and returns at once; false
    // when not connected or the write failed, and then nothing is pending. Finish
    // waits for the reply as SendCommandInternal does, the timeout counted from the
    // write, and leaves inFlight no longer pending; false as SendCommandInternal.
    // With WriteWait::Never, a command that cannot be written at once is not
    // written, and Begin is false.
    bool BeginCommandInternal(const wchar_t* command, CommandInFlight& inFlight,
                              WriteWait wait = WriteWait::UpToTimeout);
    bool FinishCommandInternal(CommandInFlight& inFlight, wchar_t** reply);
    // As above; on true, *status is the reply's status: 0 (done) or 1 (failed).
    bool FinishCommandInternal(CommandInFlight& inFlight, wchar_t** reply, int* status);
    // BeginCommandInternal for count commands that follow each other without a
    // hand-over between threads: commands[0] is written now, and each one after it
    // is written by the library's own thread the moment the reply to the one before
    // it is read, before the caller waiting for that reply is woken, if *proceed is
    // true then and the socket takes it at once. inFlight holds count entries. Once
    // inFlight[i] has been finished, inFlight[i + 1].IsPending() tells whether its
    // command went out; if it did, it is taken with FinishCommandInternal as usual,
    // its timeout counted from its write. If it did not (no reply in time, the
    // connection closed, *proceed false, the socket busy, or a command too large
    // for a frame stopped the chain there), nothing of it is left and the caller
    // may send it as usual. False as BeginCommandInternal is for the first command
    // (and, with WriteWait::Never, when it could not be written at once); then
    // nothing is pending.
    bool BeginCommandsInternal(const wchar_t* const* commands, int count,
                               const std::shared_ptr<const std::atomic<bool>>& proceed,
                               CommandInFlight* inFlight, WriteWait wait = WriteWait::UpToTimeout);
    // BeginCommandsInternal in two steps, for a caller that knows the commands
    // before they may leave (a pause before them): Prepare readies them all on the
    // current connection without writing anything, so that the write itself is
    // all that is left; WritePreparedCommandInternal writes inFlight[0]. None is
    // pending before that write. The write is false when the connection the
    // commands were prepared on has ended meanwhile (even if another has been
    // made since) or the write failed; nothing of them is pending then. Prepare is
    // false as BeginCommandInternal is, before any write.
    bool PrepareCommandsInternal(const wchar_t* const* commands, int count,
                                 const std::shared_ptr<const std::atomic<bool>>& proceed,
                                 CommandInFlight* inFlight);
    bool WritePreparedCommandInternal(CommandInFlight& first,
                                      WriteWait wait = WriteWait::UpToTimeout);
    // From inside the event callback: takes the replies the server has sent
    // already, without waiting, so that commands chained to them go out before the
    // callback goes on. Records met meanwhile reach the callback after it returns.
    // Elsewhere it does nothing.
    void ReadPendingReplies();
    bool DisconnectFromServer();
    // True while a connection is established (its greeting answered) and has not
    // ended. A connection that ends is reported to the connection-lost callback
    // after this turns false.
    bool IsConnected() const;
    // On true, *version is the library's version text, to go back through FreeArray.
    bool GetClientVersionInternal(wchar_t** version);
    void FreeArray(void* buffer);

    // Buffers handed out and not yet given back (for tests of the FreeArray rule).
    int OutstandingBuffers() const;
    // Bounds on connecting (resolve, TCP connect and greeting) and on each reply;
    // 3000 and 5000 ms unless set. Values below 1 ms are taken as 1 ms.
    void SetTimeouts(int connectMilliseconds, int replyMilliseconds);
    // The shared secret that later greetings carry, for a server that asks for
    // one; empty (the default) sends none. Never written to a log.
    void SetAccessToken(const std::string& token);

  private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace VymWirelace
