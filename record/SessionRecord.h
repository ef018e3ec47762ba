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
#pragma once

#include "core/RunObserver.h"

#include <cstdio>
#include <mutex>
#include <string>

class SessionRecord : public RunObserver {
  public:
    SessionRecord() = default;
    ~SessionRecord() override;
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;

    // Creates (truncates) the file at path. Returns 0, or -1 with error filled
    // with the system's reason.
    int Open(const std::wstring& path, std::wstring& error);
    void Close();
    bool IsOpen() const;

    void OnMatch(int event, std::uint64_t run, const std::string& recordString,
                 std::uint16_t recordId, std::uint16_t recordTtl, std::uint64_t recordTime,
                 std::uint64_t receivedTime, std::uint64_t matchTime) override;
    void OnCommand(int event, std::uint64_t run, const std::wstring& command, bool sent,
                   const std::wstring& reply, int replyStatus, std::uint64_t sendTime,
                   std::uint64_t replyTime) override;
    void OnDelay(int event, std::uint64_t run, int milliseconds, std::uint64_t endTime) override;
    void OnComplete(int event, std::uint64_t run, std::uint64_t time) override;
    void OnStopped(int event, std::uint64_t run, int commandsLeft, std::uint64_t time) override;
    void OnDropped(int event, std::uint64_t run, DropReason reason, std::uint64_t time) override;
    void OnMonitoring(bool on, std::uint64_t time) override;
    void OnGap(std::uint64_t count, std::uint64_t time) override;

  private:
    void WriteLine(const std::string& line);

    mutable std::mutex fileLock;
    std::FILE* file = nullptr;  // guarded by fileLock
};
