/*
 * Keeps the configured events, matches incoming records against them and starts the response run
 * of each event that fits. A change goes through an index check, then into the entry; the response
 * container and the match index are told of the string and the position, so they must be brought
 * in step after an edit of either. On delivery, ProcessEventRecords finds hits through the index
 * or by a plain walk and hands them to Matched, which requests the run and reports it to the log
 * and the observer. That path takes no lock, so table changes must not overlap it.
 */
#include "core/EventProcessor.h"

#include "core/NumericText.h"
#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "text/CaseFold.h"
#include "text/Latin1.h"

#include <cstring>

// The event ID and the TTL value are handled alike; this names one of them and
// the messages that go with it.
struct EventProcessor::NumericField {
    // Pointers to members, applied as entry.*field.number, let SetNumericValue and GetNumericValue
    // serve both values with one body.
    std::uint8_t EventEntry::*matchAny;
    std::uint16_t EventEntry::*number;
    const wchar_t* indexMessage;     // (value, index, last index)
    const wchar_t* numericMessage;   // (value)
    const wchar_t* rangeMessage;     // (value, 65535)
    const wchar_t* getIndexMessage;  // (index, last index)
};

namespace {

// The largest value that fits the 16-bit fields of EventEntry.
constexpr int kMaxMatchValue = 65535;

// What each operation logs when its event index is out of range: (index, last index),
// SetEventString's message (value, index, last index).
constexpr const wchar_t* kRemoveEventIndexMessage =
    L"EventProcessor::RemoveEvent() - Error, unable to remove list item, the index(%d) was out "
    L"of range(0..%d).";
constexpr const wchar_t* kSetEventStringIndexMessage =
    L"EventProcessor::SetEventString() - Error, unable to set event string(%s), the index(%d) "
    L"was out of range(0..%d).";
constexpr const wchar_t* kGetEventStringIndexMessage =
    L"EventProcessor::GetEventString() - Error, unable to get event string, the index(%d) was "
    L"out of range(0..%d).";
constexpr const wchar_t* kAddResponseIndexMessage =
    L"EventProcessor::AddResponse() - Error, invalid parameter, the index(%d) was out of "
    L"range(0..%d).";
constexpr const wchar_t* kRemoveResponseIndexMessage =
    L"EventProcessor::RemoveResponse() - Error, invalid parameter, the index(%d) was out of "
    L"range(0..%d).";
constexpr const wchar_t* kSetResponseIndexMessage =
    L"EventProcessor::SetResponse() - Error, invalid parameter, the index(%d) was out of "
    L"range(0..%d).";
constexpr const wchar_t* kGetResponseIndexMessage =
    L"EventProcessor::GetResponse() - Error, invalid parameter, the index(%d) was out of "
    L"range(0..%d).";
constexpr const wchar_t* kGetResponseCountIndexMessage =
    L"EventProcessor::GetResponseCount() - Error, invalid parameter, the index(%d) was out of "
    L"range(0..%d).";

}  // namespace

// ComposeMessage receives its arguments by position, so each pattern must take them in the order
// noted beside the struct's members.
const EventProcessor::NumericField EventProcessor::kIdField{
    &EventEntry::matchAnyID,
    &EventEntry::eventID,
    L"EventProcessor::SetEventID() - Error, unable to set event ID(%s), the index(%d) was out of "
    L"range(0..%d).",
    L"EventProcessor::SetEventID() - Error, the event ID(%s) must be a numeric value",
    L"EventProcessor::SetEventID() - Error, unable to set event ID(%s), the value is out of "
    L"range(0..%d)",
    L"EventProcessor::GetEventID() - Error, unable to get event ID, the index(%d) was out of "
    L"range(0..%d).",
};

const EventProcessor::NumericField EventProcessor::kTtlField{
    &EventEntry::matchAnyTTL,
    &EventEntry::ttlValue,
    L"EventProcessor::SetEventTTL() - Error, unable to set event TTL(%s), the index(%d) was out "
    L"of range(0..%d).",
    L"EventProcessor::SetEventTTL() - Error, the event TTL(%s) must be a numeric value",
    L"EventProcessor::SetEventTTL() - Error, unable to set event TTL(%s), the value is out of "
    L"range(0..%d)",
    L"EventProcessor::GetEventTTL() - Error, unable to get event TTL, the index(%d) was out of "
    L"range(0..%d).",
};

EventProcessor::EventProcessor(VymWirelace::WirelaceClient& client) : client(client) {}

// Clearing through RemoveAllEvents asks all workers to stop before the first one is joined.
// Leaving it to the vector's own destruction would stop and join them one after another.
EventProcessor::~EventProcessor() {
    RemoveAllEvents();
}

bool EventProcessor::IsValidIndex(int index) const {
    return index >= 0 && index < GetEventCount();
}

// In an empty table LastIndex is -1, so the message then reads "range(0..-1)".
bool EventProcessor::CheckIndex(int index, const wchar_t* message) const {
    if (IsValidIndex(index)) return true;
    LogFile::WriteToLog(LOG_ERROR, ComposeMessage(message, index, LastIndex()));
    return false;
}

bool EventProcessor::CheckIndex(int index, const wchar_t* message,
                                const std::wstring& value) const {
    if (IsValidIndex(index)) return true;
    LogFile::WriteToLog(LOG_ERROR, ComposeMessage(message, value, index, LastIndex()));
    return false;
}

int EventProcessor::GetEventCount() const {
    return static_cast<int>(events.size());
}

int EventProcessor::AddEvent(const std::wstring& eventString, const std::wstring& eventID,
                             const std::wstring& eventTTL) {
    // The entry goes in first because the setters work on a position in the table. Until the end
    // of this method it is provisional, and a failure below takes it out again.
    events.emplace_back();
    const int index = LastIndex();
    if (SetEventString(index, eventString) != 0 || SetEventID(index, eventID) != 0 ||
        SetEventTTL(index, eventTTL) != 0) {
        // The setter that refused has already logged its line, and removing a valid index logs
        // nothing, so the refusal still shows as one error.
        RemoveEvent(index);
        return -1;
    }
    try {
        // Made only after the three values are accepted, so a refused event never creates a
        // container.
        events[index].responseContainer = std::make_unique<ResponseContainer>(client);
    } catch (const std::bad_alloc&) {
        RemoveEvent(index);
        LogFile::WriteToLog(LOG_ERROR,
                            L"EventProcessor::AddEvent() - Error, the response container "
                            L"was unable to be allocated.");
        return -1;
    }
    // SetEventString ran above while there was no container to tell, so the text is handed over
    // here. It is read back from the entry, and so is the stored form, cut to the maximum length.
    events[index].responseContainer->SetEventString(FromLatin1(events[index].eventString));
    // The observer and the idle limit may have been set before this event existed, so a new
    // container is given the current ones before it is started.
    events[index].responseContainer->SetRunObserver(runObserver.load(), index);
    events[index].responseContainer->SetIdleWorkerLimit(idleWorkerLimit);
    // A worker that cannot start is reported by the container; the event stays.
    events[index].responseContainer->InitResponseContainer();
    return 0;
}

int EventProcessor::RemoveEvent(int index) {
    if (!CheckIndex(index, kRemoveEventIndexMessage)) return -1;
    // The container's destructor stops and joins its worker.
    events.erase(events.begin() + index);
    // The index holds positions, and the erase has shifted those behind the removed event, so an
    // append-style update would not do.
    matchIndex.Rebuild(events);
    // The later events moved down: their runs report their new positions.
    for (int later = index; later < GetEventCount(); ++later) {
        // Removing event 1 of 4 makes the old events 2 and 3 into 1 and 2; this loop then starts
        // at 1 and tells both their new number.
        if (events[later].responseContainer)
            events[later].responseContainer->SetRunObserver(runObserver.load(), later);
    }
    return 0;
}

int EventProcessor::RemoveAllEvents() {
    // Stop every worker first so that they wind down together, then join them.
    for (EventEntry& entry : events) {
        // Only a request, with no waiting; the join happens when clear destroys the containers.
        if (entry.responseContainer) entry.responseContainer->RequestStop();
    }
    events.clear();
    matchIndex.Rebuild(events);
    return 0;
}

void EventProcessor::SetIdleWorkerLimit(std::chrono::milliseconds limit) {
    // Remembered as well as passed on, because AddEvent gives it to containers made later.
    idleWorkerLimit = limit;
    for (EventEntry& entry : events)
        if (entry.responseContainer) entry.responseContainer->SetIdleWorkerLimit(limit);
}

int EventProcessor::GetBusyEventCount() const {
    int busy = 0;
    for (int index = 0; index < GetEventCount(); ++index)
        if (GetPendingRuns(index) != 0) ++busy;
    return busy;
}

void EventProcessor::StopRunsInProgress() {
    // Every busy worker is stopped first so that they wind down together.
    std::vector<ResponseContainer*> busy;
    for (int index = 0; index < GetEventCount(); ++index) {
        // The raw pointer stays valid to the end of the method: the entry owns the container, and
        // the table is not changed in between.
        ResponseContainer* container = events[index].responseContainer.get();
        // Idle containers are left alone, so an event with nothing to run is neither stopped nor
        // resumed.
        if (!container || container->GetPendingRuns() == 0) continue;
        container->RequestStop();
        busy.push_back(container);
    }
    for (ResponseContainer* container : busy) container->ResumeAfterStop();
}

void EventProcessor::DropPendingRuns(DropReason reason) {
    for (const EventEntry& entry : events) {
        if (!entry.responseContainer) continue;
        const int dropped = entry.responseContainer->DropPendingRuns(reason);
        // Events that had nothing waiting get no line in the log.
        if (dropped == 0) continue;
        LogFile::WriteToLog(
            LOG_WARNING,
            ComposeMessage(
                L"Monitoring stopped; %d pending runs of the responses of EventString: %s "
                L"were dropped",
                dropped, entry.matchAnyString ? std::wstring() : FromLatin1(entry.eventString)));
    }
}

void EventProcessor::SetRunObserver(RunObserver* observer) {
    // Stored first, so that Matched and EventsMissed, which read it from here, and containers
    // added later use the same observer as the loop below hands out.
    runObserver = observer;
    for (int index = 0; index < GetEventCount(); ++index) {
        if (events[index].responseContainer)
            events[index].responseContainer->SetRunObserver(observer, index);
    }
}

int EventProcessor::SetEventString(int index, const std::wstring& value) {
    if (!CheckIndex(index, kSetEventStringIndexMessage, value)) return -1;
    // Longer text is cut, not refused: of 200 characters the first 127 are kept. The conversion
    // below sees only the kept part, so a character beyond it cannot cause a refusal.
    const std::wstring stored = value.substr(0, EventEntry::kMaxEventStringLength);
    std::string bytes;
    // Converted into a local string before the entry is touched, so a refusal leaves the old event
    // string in place.
    if (!ToLatin1(stored, bytes)) {
        LogFile::WriteToLog(
            LOG_ERROR, ComposeMessage(L"EventProcessor::SetEventString() - Error, unable to set "
                                      L"event string(%s), it contains characters that cannot be "
                                      L"stored as 8-bit text.",
                                      value));
        return -1;
    }
    EventEntry& entry = events[index];
    // Clearing the whole field removes the tail of a longer earlier string, as when "xy" replaces
    // "abcdef". It also supplies the terminating NUL, since at most 127 of the 128 bytes are
    // filled.
    std::memset(entry.eventString, 0, sizeof entry.eventString);
    std::memcpy(entry.eventString, bytes.data(), bytes.size());
    entry.matchAnyString = value.empty() ? 1 : 0;
    // There is no container yet when AddEvent calls this; it passes the string on itself later.
    if (entry.responseContainer)
        entry.responseContainer->SetEventString(FromLatin1(entry.eventString));
    // Must follow the writes to eventString and matchAnyString, because the index reads both from
    // the entry.
    matchIndex.Update(events, static_cast<size_t>(index));
    return 0;
}

int EventProcessor::SetNumericValue(int index, const std::wstring& value,
                                    const NumericField& field) {
    if (!CheckIndex(index, field.indexMessage, value)) return -1;
    EventEntry& entry = events[index];
    // Empty text means any value. The number is reset to 0 so that an old one does not linger in
    // the entry, where LogMatch would print it.
    if (value.empty()) {
        entry.*field.matchAny = 1;
        entry.*field.number = 0;
        return 0;
    }
    if (!IsNumeric(value)) {
        LogFile::WriteToLog(LOG_ERROR, ComposeMessage(field.numericMessage, value));
        return -1;
    }
    // Checked as an int before it is narrowed: 70000 is refused here, whereas a bare cast to 16
    // bits would store 4464.
    const int number = ReadInteger(value);
    if (number < 0 || number > kMaxMatchValue) {
        LogFile::WriteToLog(LOG_ERROR, ComposeMessage(field.rangeMessage, value, kMaxMatchValue));
        return -1;
    }
    // The number and the flag change together, after the last check, so a refused value leaves the
    // former setting whole.
    entry.*field.number = static_cast<std::uint16_t>(number);
    entry.*field.matchAny = 0;
    return 0;
}

int EventProcessor::SetEventID(int index, const std::wstring& value) {
    return SetNumericValue(index, value, kIdField);
}

int EventProcessor::SetEventTTL(int index, const std::wstring& value) {
    return SetNumericValue(index, value, kTtlField);
}

int EventProcessor::GetEventString(int index, std::wstring& out) const {
    if (!CheckIndex(index, kGetEventStringIndexMessage)) return -1;
    const EventEntry& entry = events[index];
    // Any gives empty text, which SetEventString turns back into any, so a value read here can be
    // set again unchanged.
    out = entry.matchAnyString ? std::wstring() : FromLatin1(entry.eventString);
    return 0;
}

int EventProcessor::GetNumericValue(int index, std::wstring& out, const NumericField& field) const {
    if (!CheckIndex(index, field.getIndexMessage)) return -1;
    const EventEntry& entry = events[index];
    // A configured 0 reads as "0" and any reads as empty text, so the two stay distinct in a saved
    // setup.
    out = entry.*field.matchAny ? std::wstring()
                                : ComposeMessage(L"%u", static_cast<unsigned>(entry.*field.number));
    return 0;
}

int EventProcessor::GetEventID(int index, std::wstring& out) const {
    return GetNumericValue(index, out, kIdField);
}

int EventProcessor::GetEventTTL(int index, std::wstring& out) const {
    return GetNumericValue(index, out, kTtlField);
}

int EventProcessor::AddResponse(int eventIndex, const std::wstring& command) {
    if (!CheckIndex(eventIndex, kAddResponseIndexMessage)) return -1;
    // Only the event index is judged here; the response index and the command are left to the
    // container, whose result is passed on. The same holds for the methods below that take a
    // response index.
    return events[eventIndex].responseContainer->AddResponse(command);
}

int EventProcessor::RemoveResponse(int eventIndex, int responseIndex) {
    if (!CheckIndex(eventIndex, kRemoveResponseIndexMessage)) return -1;
    return events[eventIndex].responseContainer->RemoveResponse(responseIndex);
}

int EventProcessor::SetResponse(int eventIndex, int responseIndex, const std::wstring& command) {
    if (!CheckIndex(eventIndex, kSetResponseIndexMessage)) return -1;
    return events[eventIndex].responseContainer->SetResponse(responseIndex, command);
}

int EventProcessor::GetResponse(int eventIndex, int responseIndex, std::wstring& out) const {
    if (!CheckIndex(eventIndex, kGetResponseIndexMessage)) return -1;
    return events[eventIndex].responseContainer->GetResponse(responseIndex, out);
}

int EventProcessor::GetResponseCount(int eventIndex, int& count) const {
    if (!CheckIndex(eventIndex, kGetResponseCountIndexMessage)) return -1;
    count = events[eventIndex].responseContainer->GetResponseCount();
    return 0;
}

std::wstring EventProcessor::GetSetupString() const {
    // Built by appending rather than through the printf-style patterns
    // "%s \"%s\" \"%s\" \"%s\"\r\n" and "\t%s %d %s\r\n": a large table is saved often.
    std::wstring setup;
    std::wstring eventString, eventID, eventTTL, response;
    for (int index = 0; index < GetEventCount(); ++index) {
        // The index is in range throughout the loop, so the getters succeed and overwrite the
        // strings declared outside it, which are reused to spare allocations.
        GetEventString(index, eventString);
        GetEventID(index, eventID);
        GetEventTTL(index, eventTTL);
        // An event with string "abc", ID 5 and any TTL gives the line -AddEvent "abc" "5" "".
        setup.append(L"-AddEvent \"").append(eventString).append(L"\" \"").append(eventID);
        setup.append(L"\" \"").append(eventTTL).append(L"\"\r\n");
        // Dereferenced unchecked because an event that AddEvent accepted has its container.
        const ResponseContainer& container = *events[index].responseContainer;
        // Responses name their event by its 0-based position, so the events must be written in
        // table order for the numbers to fit when the script is run from an empty table.
        const std::wstring responsePrefix = L"\t-AddEventResponse " + std::to_wstring(index) + L" ";
        const int responseCount = container.GetResponseCount();
        for (int r = 0; r < responseCount && container.GetResponse(r, response) == 0; ++r)
            setup.append(responsePrefix).append(response).append(L"\r\n");
        // A blank line closes each event, including one without responses.
        setup.append(L"\r\n");
    }
    return setup;
}

int EventProcessor::GetPendingRuns(int index) const {
    // A bad index counts as no runs and logs nothing, unlike in the table operations.
    if (!IsValidIndex(index) || !events[index].responseContainer) return 0;
    return events[index].responseContainer->GetPendingRuns();
}

bool EventProcessor::Matches(const EventEntry& entry, const VymDataTypes::EventRec& record,
                             std::optional<size_t> recordStringLength) const {
    // A record string without a NUL has no length and fails against any configured string, while
    // an event that accepts any string goes on to the ID and TTL checks.
    if (!entry.matchAnyString) {
        if (!recordStringLength ||
            !EqualsIgnoringLatin1Case(entry.eventString,
                                      std::string_view(record.eventString, *recordStringLength)))
            return false;
    }
    if (!entry.matchAnyID && entry.eventID != record.eventID) return false;
    if (!entry.matchAnyTTL && entry.ttlValue != record.ttlValue) return false;
    return true;
}

void EventProcessor::LogMatch(const EventEntry& entry, const VymDataTypes::EventRec& record) const {
    // The line shows the event's configured values, not the record's: any string prints as empty,
    // and any ID or TTL as 0.
    const std::wstring eventString =
        entry.matchAnyString ? std::wstring() : FromLatin1(entry.eventString);
    // "%I64u" of the original pattern is "%llu" here.
    LogFile::WriteToLog(
        LOG_NOTICE,
        ComposeMessage(L"Event Match Found, executing response. Timestamp: %llu, EventString: %s, "
                       L"ID: %d, TTL, %u",
                       static_cast<unsigned long long>(record.timeStamp), eventString,
                       static_cast<unsigned>(entry.eventID),
                       static_cast<unsigned>(entry.ttlValue)));
}

void EventProcessor::EventsMissed(std::uint64_t count) {
    // The observer is told of each gap at once; only the log line below is held back.
    if (RunObserver* observer = runObserver.load()) observer->OnGap(count, RunObserver::Now());
    // Counted before the time check, so a gap that comes too soon is kept for a later line. Gaps
    // of 5 and 7 within a second of the last report wait as 12 and join the next one.
    missedNotReported.fetch_add(count);
    // The steady clock keeps the one-second spacing unaffected by changes to the system time.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastMissedReport < std::chrono::seconds(1)) return;
    lastMissedReport = now;
    ReportMissedEvents();
}

void EventProcessor::ReportMissedEvents() {
    // Reads and clears in one atomic step, so a gap added by another thread at the same moment is
    // either in this line or left for the next, and two callers cannot report the same gap.
    const std::uint64_t count = missedNotReported.exchange(0);
    if (count == 0) return;
    LogFile::WriteToLog(LOG_WARNING,
                        ComposeMessage(L"%llu events were not delivered: Zelvane fell behind "
                                       L"the server",
                                       static_cast<unsigned long long>(count)));
}

void EventProcessor::ProcessEventRecords(const VymDataTypes::EventRec* records, int count) {
    for (int r = 0; r < count; ++r) {
        const VymDataTypes::EventRec& record = records[r];
        // A record string with no NUL inside its field never matches: nothing
        // beyond the field is read.
        const void* end = std::memchr(record.eventString, '\0', sizeof record.eventString);
        // None differs from length 0: an empty record string takes part in the comparison, while
        // one without a NUL does not.
        std::optional<size_t> recordStringLength;
        if (end) recordStringLength = static_cast<const char*>(end) - record.eventString;
        // For candidates from the index, whose string is already known to fit, so just the ID and
        // the TTL remain to be compared.
        const auto matchOther = [&](int index) {
            const EventEntry& entry = events[index];
            if (!entry.matchAnyID && entry.eventID != record.eventID) return;
            if (!entry.matchAnyTTL && entry.ttlValue != record.ttlValue) return;
            Matched(entry, record);
        };
        if (matchIndex.IsUsed()) {
            // Candidates come in table order, so a record that fits several events starts their
            // runs in the same order as the plain walk below.
            matchIndex.ForEachCandidate(record.eventString, recordStringLength, matchOther);
            continue;
        }
        for (const EventEntry& entry : events) {
            if (Matches(entry, record, recordStringLength)) Matched(entry, record);
        }
    }
}

void EventProcessor::Matched(const EventEntry& entry, const VymDataTypes::EventRec& record) const {
    // Loaded once, so that the time stamp and the announcement below go by the same observer even
    // if it is replaced meanwhile.
    RunObserver* observer = runObserver.load();
    // Stamped before the run's first command may leave, so that the match comes
    // before that command in time as it does in order.
    const std::uint64_t matchTime = observer ? RunObserver::Now() : 0;
    // Run by the container with the number of the requested run, or directly with 0 when there is
    // no container.
    const auto announce = [&](std::uint64_t run) {
        LogMatch(entry, record);
        if (!observer) return;
        // An event with any string can match a record whose field has no NUL; the whole field is
        // then reported, and nothing past its end is read.
        const void* end = std::memchr(record.eventString, '\0', sizeof record.eventString);
        const size_t length =
            end ? static_cast<const char*>(end) - record.eventString : sizeof record.eventString;
        // The position is worked out from the entry's address, so entry must refer to an element
        // of events itself and not to a copy.
        observer->OnMatch(static_cast<int>(&entry - events.data()), run,
                          std::string(record.eventString, length), record.eventID, record.ttlValue,
                          record.timeStamp, batchReceivedTime, matchTime);
    };
    // The run's first command may go out before the match line is written: the
    // server does not wait for the log, and the lines keep their order.
    if (entry.responseContainer) {
        entry.responseContainer->RequestRun(announce);
    } else {
        // Without a container nothing can run, but the match is still logged and reported.
        announce(0);
    }
}
