/*
 * Turns each observer call into one JSON object and appends it to the file as one line. The calls
 * build the object without the lock, starting from Line or RunLine, and pass it through Dump to
 * WriteLine, which takes fileLock for the append. A failed append leads to ReportFailure, which
 * Close calls too; failureReported, reset by Open, keeps it to one message per file.
 */
#include "record/SessionRecord.h"

#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "text/Latin1.h"
#include "text/SystemError.h"
#include "text/Utf8.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Invalid text never reaches the file: the conversions replace what cannot be
// encoded, and dump replaces anything left.
std::string Dump(const Json& line) {
    // The indent of -1 keeps the object on one line, and JSON escapes a line break inside a
    // string, so one object is one line of the file. The replace handler stands in for the
    // exception dump would otherwise throw on invalid UTF-8.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The event position, or null for a run of no event of the table.
Json EventField(int event) {
    return event == RunObserver::kNoEvent ? Json(nullptr) : Json(event);
}

// ordered_json keeps the order of insertion, so every line begins with type and time_us.
Json Line(const char* type, std::uint64_t time) {
    Json line;
    line["type"] = type;
    line["time_us"] = time;
    return line;
}

// A line about one run of an event.
Json RunLine(const char* type, std::uint64_t time, int event, std::uint64_t run) {
    Json line = Line(type, time);
    line["event"] = EventField(event);
    line["run"] = run;
    return line;
}

const char* ReasonName(DropReason reason) {
    switch (reason) {
        case DropReason::Stop:
            return "stop";
        case DropReason::Disconnect:
            return "disconnect";
        case DropReason::Lost:
            return "lost";
        case DropReason::NoWorker:
            return "no-thread";
    }
    return "stop";
}

}  // namespace

SessionRecord::~SessionRecord() {
    Close();
}

void SessionRecord::SetFailureHandler(FailureHandler handler) {
    failureHandler = std::move(handler);
}

int SessionRecord::Open(const std::wstring& path, std::wstring& error) {
    std::lock_guard guard(fileLock);
    this->path = path;
    // A new file gets a report of its own, even if the one before it failed.
    failureReported = false;
    int number = 0;
    if (file.Open(PathFromWide(path).string(), number) != 0) {
        error = FromUtf8(SystemErrorText(number));
        return -1;
    }
    return 0;
}

void SessionRecord::Close() {
    {
        std::lock_guard guard(fileLock);
        file.Close();
    }
    // ReportFailure locks fileLock itself and the mutex is not recursive, so the block above must
    // have ended.
    ReportFailure();
}

bool SessionRecord::IsOpen() const {
    std::lock_guard guard(fileLock);
    return file.IsOpen();
}

int SessionRecord::WriteError() const {
    std::lock_guard guard(fileLock);
    return file.WriteError();
}

long long SessionRecord::LinesLost() const {
    std::lock_guard guard(fileLock);
    return file.LinesLost();
}

void SessionRecord::WriteLine(std::string line) {
    line += '\n';
    {
        std::lock_guard guard(fileLock);
        // Without an open file the line is dropped silently. Append is tried before
        // failureReported is looked at, so lines after a reported failure still go to the file
        // object, which keeps the count of lost lines.
        if (!file.IsOpen() || file.Append(line) == 0 || failureReported) return;
    }
    ReportFailure();
}

void SessionRecord::ReportFailure() {
    std::wstring message;
    {
        std::lock_guard guard(fileLock);
        if (file.WriteError() == 0 || failureReported) return;
        // Tested and set under one lock: of two threads that fail together, one tells it and the
        // other returns above.
        failureReported = true;
        message = ComposeMessage(
            L"The session record %s cannot be written: %s. It ends at its last whole line; the "
            L"session goes on without it.",
            path, FromUtf8(SystemErrorText(file.WriteError())));
    }
    LogFile::WriteToLog(LOG_ERROR, message);
    if (failureHandler) failureHandler(message);
}

void SessionRecord::OnMatch(int event, std::uint64_t run, const std::string& recordString,
                            std::uint16_t recordId, std::uint16_t recordTtl,
                            std::uint64_t recordTime, std::uint64_t receivedTime,
                            std::uint64_t matchTime) {
    Json line = Line("match", matchTime);
    line["received_us"] = receivedTime;
    line["record_us"] = recordTime;
    line["event"] = event;
    line["run"] = run;
    // Latin-1 bytes are not valid UTF-8 above 0x7F, hence the two conversions: the byte 0xE9
    // becomes U+00E9 and is written as C3 A9.
    line["string"] = ToUtf8(FromLatin1(recordString));
    line["id"] = recordId;
    line["ttl"] = recordTtl;
    WriteLine(Dump(line));
}

void SessionRecord::OnCommand(int event, std::uint64_t run, const std::wstring& command, bool sent,
                              const std::wstring& reply, int replyStatus, std::uint64_t sendTime,
                              std::uint64_t replyTime) {
    Json line = RunLine("command", sendTime, event, run);
    line["command"] = ToUtf8(command);
    line["sent"] = sent;
    // A command that was not sent has null for reply, status and reply_us, which keeps it apart
    // from one that was sent and got an empty reply, written as "".
    line["reply"] = sent ? Json(ToUtf8(reply)) : Json(nullptr);
    line["status"] = sent ? Json(replyStatus) : Json(nullptr);
    line["reply_us"] = sent ? Json(replyTime) : Json(nullptr);
    WriteLine(Dump(line));
}

void SessionRecord::OnDelay(int event, std::uint64_t run, int milliseconds, std::uint64_t endTime,
                            std::uint64_t) {
    // The line is stamped with the end of the pause; the lateness passed as the last argument is
    // not recorded.
    Json line = RunLine("delay", endTime, event, run);
    line["ms"] = milliseconds;
    WriteLine(Dump(line));
}

void SessionRecord::OnComplete(int event, std::uint64_t run, std::uint64_t time) {
    WriteLine(Dump(RunLine("complete", time, event, run)));
}

void SessionRecord::OnStopped(int event, std::uint64_t run, int commandsLeft, std::uint64_t time) {
    Json line = RunLine("stopped", time, event, run);
    line["commands_left"] = commandsLeft;
    WriteLine(Dump(line));
}

void SessionRecord::OnDropped(int event, std::uint64_t run, DropReason reason, std::uint64_t time) {
    Json line = RunLine("dropped", time, event, run);
    line["reason"] = ReasonName(reason);
    WriteLine(Dump(line));
}

void SessionRecord::OnGap(std::uint64_t count, std::uint64_t time) {
    // A gap belongs to no run, so the line has neither event nor run.
    Json line = Line("gap", time);
    line["count"] = count;
    WriteLine(Dump(line));
}

void SessionRecord::OnMonitoring(bool on, std::uint64_t time) {
    Json line = Line("monitoring", time);
    line["on"] = on;
    WriteLine(Dump(line));
}
