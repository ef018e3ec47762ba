// EventProcessor is the event table: an ordered list of configured events, each
// with three match values (event string, event ID, TTL value; each may be *any*)
// and a response list whose worker runs it on every match. Events are addressed by
// 0-based position; removing one moves the later ones down.
//
// Threads: every operation that changes or reads the table runs on the
// user-interface thread, and only while monitoring is off. ProcessEventRecords
// walks the table on the client library's delivery thread without a lock, which
// is sound because records are delivered only while monitoring is on. Each
// event's worker reads only its own ResponseContainer (see there). Every change
// of the table brings its EventMatchIndex up to date before it returns.
//
// Every operation returns 0 on success and -1 on refusal; a refusal writes exactly
// one ERROR line to the log and leaves the table as it was. The destructor stops
// and joins every worker; the client must outlive the table.
#pragma once

#include "client/EventRec.h"
#include "client/WirelaceClient.h"
#include "core/EventEntry.h"
#include "core/EventMatchIndex.h"
#include "core/RunObserver.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class EventProcessor {
  public:
    explicit EventProcessor(VymWirelace::WirelaceClient& client);
    virtual ~EventProcessor();
    EventProcessor(const EventProcessor&) = delete;
    EventProcessor& operator=(const EventProcessor&) = delete;

    int AddEvent(const std::wstring& eventString, const std::wstring& eventID,
                 const std::wstring& eventTTL);
    int RemoveEvent(int index);
    int RemoveAllEvents();
    int GetEventCount() const;

    int SetEventString(int index, const std::wstring& value);
    int SetEventID(int index, const std::wstring& value);
    int SetEventTTL(int index, const std::wstring& value);
    // The getters write out only on success; *any* reads as empty text.
    int GetEventString(int index, std::wstring& out) const;
    int GetEventID(int index, std::wstring& out) const;
    int GetEventTTL(int index, std::wstring& out) const;

    int AddResponse(int eventIndex, const std::wstring& command);
    int RemoveResponse(int eventIndex, int responseIndex);
    int SetResponse(int eventIndex, int responseIndex, const std::wstring& command);
    int GetResponse(int eventIndex, int responseIndex, std::wstring& out) const;
    int GetResponseCount(int eventIndex, int& count) const;

    // The event section of a setup script ("\r\n" line ends); empty for an empty table.
    std::wstring GetSetupString() const;

    // Matches count records against every event in table order; each match logs
    // its NOTICE line and requests one more run of that event's list.
    void ProcessEventRecords(const VymDataTypes::EventRec* records, int count);

    // count events the server did not deliver (on the delivery thread, in their
    // place among the records): the observer hears of each gap, and the log gets
    // the WARNING "N events were not delivered: Zelvane fell behind the server" at
    // most once a second, counting every gap since the last.
    void EventsMissed(std::uint64_t count);
    // Writes that WARNING now for the gaps not told yet, if any. Any thread.
    void ReportMissedEvents();

    // Pending runs of an event's list (0 for a bad index); for tests and benchmarks.
    int GetPendingRuns(int index) const;
    // Events whose list has runs waiting or in progress: after DropPendingRuns,
    // the runs under way.
    int GetBusyEventCount() const;

    // Cuts the runs in progress short (each with its NOTICE line, the observer
    // told), drops the runs waiting (DropReason::Stop) and waits for the workers
    // to end; the table and its lists stay, and later matches run again. For the
    // end of a session with the table kept; monitoring must be off.
    void StopRunsInProgress();

    // Forgets every run that has been counted but not started (runs in progress
    // go on), with one WARNING line per event that had any; the observer hears
    // each dropped run with reason. Any thread.
    void DropPendingRuns(DropReason reason);

    // The observer of matches and runs (nullptr: none), handed to every response
    // container; see RunObserver for its lifetime. Set it on the user-interface
    // thread, like the table.
    void SetRunObserver(RunObserver* observer);
    RunObserver* GetRunObserver() const { return runObserver.load(); }
    // How long an event's worker waits for its next run before it ends (see
    // ResponseContainer); for every event, now and later. Set it on the
    // user-interface thread, like the table.
    void SetIdleWorkerLimit(std::chrono::milliseconds limit);
    // When the client handed over the batch about to be matched (microseconds
    // since 1970); set by the delivery callback before ProcessEventRecords and
    // read by the same thread.
    void SetBatchReceivedTime(std::uint64_t time) { batchReceivedTime = time; }

  private:
    bool IsValidIndex(int index) const;
    // True for a valid index; otherwise logs message, composed with (index, last
    // index) or (value, index, last index), as an error.
    bool CheckIndex(int index, const wchar_t* message) const;
    bool CheckIndex(int index, const wchar_t* message, const std::wstring& value) const;
    int LastIndex() const { return GetEventCount() - 1; }
    // recordStringLength: the record string's length, none when it has no NUL.
    bool Matches(const EventEntry& entry, const VymDataTypes::EventRec& record,
                 std::optional<size_t> recordStringLength) const;
    void LogMatch(const EventEntry& entry, const VymDataTypes::EventRec& record) const;
    void Matched(const EventEntry& entry, const VymDataTypes::EventRec& record) const;
    struct NumericField;
    static const NumericField kIdField;
    static const NumericField kTtlField;
    int SetNumericValue(int index, const std::wstring& value, const NumericField& field);
    int GetNumericValue(int index, std::wstring& out, const NumericField& field) const;

    VymWirelace::WirelaceClient& client;
    std::vector<EventEntry> events;
    EventMatchIndex matchIndex;
    std::atomic<RunObserver*> runObserver{nullptr};
    std::chrono::milliseconds idleWorkerLimit = ResponseContainer::kDefaultIdleWorkerLimit;
    std::uint64_t batchReceivedTime = 0;  // delivery thread only
    std::atomic<std::uint64_t> missedNotReported{0};
    std::chrono::steady_clock::time_point lastMissedReport;  // delivery thread only
};
