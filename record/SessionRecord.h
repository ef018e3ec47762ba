// SessionRecord writes the session record: one JSON object per line (JSON Lines,
// UTF-8), flushed per line, for every match, command, pause end, completed,
// stopped or dropped run, every change of monitoring and every gap (events the
// server did not deliver) it hears as the event table's RunObserver. The format is described in
// docs/session-record.md.
//
// Threads: the RunObserver calls are safe from any thread at once; one lock
// keeps lines whole and in the order they were written. Open and Close belong to
// the owner's thread, while no observer call can come (before the record is set
// on the event table, or after it is removed or the table is gone).
// Ownership: owns its file; the destructor closes it.
//
// Lines are written whole (WholeLineFile): a line that cannot be written (a full
// disk) is taken back, so the record ends at its last whole line, and the record
// writes nothing more. That failure is told at once and once: an ERROR line to the
// log and a call of the failure handler, both on the thread that met it after
// the lock is released. The lines not written are counted (LinesLost).
#pragma once

#include "core/RunObserver.h"
#include "logging/WholeLineFile.h"

#include <functional>
#include <mutex>
#include <string>

class SessionRecord : public RunObserver {
  public:
    SessionRecord() = default;
    ~SessionRecord() override;
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;

    // Called with the message (which file, why) when the record cannot be
    // written; from any thread, once per file. Set on the owner's thread while no
    // observer call can come (before Open, or after the record was removed from
    // the event table). Must not call into the record.
    using FailureHandler = std::function<void(const std::wstring& message)>;
    void SetFailureHandler(FailureHandler handler);

    // Creates (truncates) the file at path. Returns 0, or -1 with error filled
    // with the system's reason.
    int Open(const std::wstring& path, std::wstring& error);
    void Close();
    bool IsOpen() const;

    // 0 while every line reached the file; otherwise the system's error number of
    // its failure. Kept after Close, reset by Open.
    int WriteError() const;
    // The lines that did not reach the file.
    long long LinesLost() const;

    void OnMatch(int event, std::uint64_t run, const std::string& recordString,
                 std::uint16_t recordId, std::uint16_t recordTtl, std::uint64_t recordTime,
                 std::uint64_t receivedTime, std::uint64_t matchTime) override;
    void OnCommand(int event, std::uint64_t run, const std::wstring& command, bool sent,
                   const std::wstring& reply, int replyStatus, std::uint64_t sendTime,
                   std::uint64_t replyTime) override;
    void OnDelay(int event, std::uint64_t run, int milliseconds, std::uint64_t endTime,
                 std::uint64_t lateMicroseconds) override;
    void OnComplete(int event, std::uint64_t run, std::uint64_t time) override;
    void OnStopped(int event, std::uint64_t run, int commandsLeft, std::uint64_t time) override;
    void OnDropped(int event, std::uint64_t run, DropReason reason, std::uint64_t time) override;
    void OnMonitoring(bool on, std::uint64_t time) override;
    void OnGap(std::uint64_t count, std::uint64_t time) override;

  private:
    void WriteLine(std::string line);
    // Tells that the file failed, if it has and that has not been told.
    void ReportFailure();

    FailureHandler failureHandler;
    mutable std::mutex fileLock;
    WholeLineFile file;            // guarded by fileLock
    std::wstring path;             // guarded by fileLock
    bool failureReported = false;  // guarded by fileLock
};
