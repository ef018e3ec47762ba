/*
 * Turns a session record or a plain event list into replay events whose offsets never go down.
 * Read and the string Parse both end in the stream Parse, which empties events, finds the first
 * line that is not blank and picks ParseRecord or ParseText by its first character. The chosen
 * parser goes on with the same LineSource, so line numbers in errors count from the top of the
 * input. Both parsers run through ForEachLine, where the first non-zero result ends the reading;
 * events accepted before an error stay in the vector.
 */
#include "runner/ReplayEvents.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string AtLine(int number, const std::string& what) {
    return std::to_string(number) + ": " + what;
}

// The lines of a stream, each read into a string of at most
// ReplayEvents::kMaxLineBytes: a longer line is refused as soon as it passes the
// bound, so no line is ever held whole beyond it.
class LineSource {
  public:
    // Reads through the stream's buffer and keeps only a reference to it, so the stream must have
    // a buffer and must outlive this object.
    explicit LineSource(std::istream& input) : buffer(*input.rdbuf()) {}

    // 1 with the next line, without its end (LF or CR LF), in line; 0 at the end
    // of the input; -1 for a line longer than the bound, with error filled.
    int Next(std::string& line, std::string& error) {
        // current still holds the line given last, with its CR already taken off, and number is
        // left alone, so the repeated line keeps its own line number.
        if (putBack) {
            putBack = false;
            line = current;
            return 1;
        }
        current.clear();
        ++number;
        for (int c = buffer.sbumpc(); c != std::char_traits<char>::eof(); c = buffer.sbumpc()) {
            if (c == '\n') return Deliver(line, error);
            // One byte more than the bound is let in, because a full line of 1048576 bytes may
            // still be followed by the CR of its line end. If yet another byte comes that is not
            // LF, the line is refused here; a line of 1048577 bytes whose last is no CR is refused
            // in Deliver.
            if (current.size() == ReplayEvents::kMaxLineBytes + 1) {
                error = TooLong();
                return -1;
            }
            current.push_back(static_cast<char>(c));
        }
        // A last line without a line end still counts. Nothing collected means the input ended
        // right after an LF, or was empty.
        return current.empty() ? 0 : Deliver(line, error);
    }
    // The next call of Next gives the line it gave last once more.
    void PutBack() { putBack = true; }
    int Number() const { return number; }

  private:
    int Deliver(std::string& line, std::string& error) {
        if (!current.empty() && current.back() == '\r') current.pop_back();
        // The byte beyond the bound was kept only to tell a CR of a line end.
        if (current.size() > ReplayEvents::kMaxLineBytes) {
            error = TooLong();
            return -1;
        }
        // A copy, not a move: PutBack relies on current keeping the line.
        line = current;
        return 1;
    }

    std::string TooLong() const {
        return AtLine(number, "the line is longer than " +
                                  std::to_string(ReplayEvents::kMaxLineBytes) + " bytes");
    }

    std::streambuf& buffer;
    std::string current;
    int number = 0;
    bool putBack = false;
};

// Calls take(lineNumber, line) for each line; stops at the first non-zero result
// (or a line too long) and returns it.
template <typename Take>
int ForEachLine(LineSource& lines, std::string& error, Take take) {
    std::string line;
    for (int found; (found = lines.Next(line, error)) != 0;) {
        if (found < 0) return -1;
        if (const int result = take(lines.Number(), line)) return result;
    }
    return 0;
}

bool IsBlankOrComment(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

// The whole word must be used up, so "12ms" is refused. from_chars also accepts "inf" and "nan",
// which the finite test turns away. offset may already be changed when the result is false.
bool ReadOffset(const std::string& word, double& offset) {
    const char* end = word.data() + word.size();
    auto [stop, error] = std::from_chars(word.data(), end, offset);
    return error == std::errc() && stop == end && std::isfinite(offset) && offset >= 0 &&
           offset <= ReplayEvents::kMaxOffsetMilliseconds;
}

// A JSON whole number from 0 to limit; anything else (a fraction, a negative or
// too large number, text) gives false and leaves out alone.
template <typename Number>
bool ReadWhole(const nlohmann::json& value, std::uint64_t limit, Number& out) {
    if (!value.is_number_unsigned()) return false;
    const auto number = value.get<std::uint64_t>();
    // Compared before the cast, so that 65536 is refused as an ID instead of being cut to 0. limit
    // must itself fit in Number.
    if (number > limit) return false;
    out = static_cast<Number>(number);
    return true;
}

// Builds events from the match lines, with each offset counted from the record stamp of the first
// match. A line is dropped as a repeat only if both stamps and the string, ID and TTL equal those
// of the event kept last; the same match after a different event is added again.
int ParseRecord(LineSource& lines, std::vector<ReplayEvent>& events, std::string& error) {
    std::uint64_t firstRecord = 0;
    std::uint64_t lastReceived = 0, lastRecord = 0;
    return ForEachLine(lines, error, [&](int number, const std::string& line) {
        if (IsBlankOrComment(line)) return 0;
        // With exceptions switched off here, a malformed line comes back as a discarded value and
        // is reported with its line number.
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            error = AtLine(number, "not a JSON object");
            return -1;
        }
        // Lines of other types are passed over, but only after they have proved to be JSON
        // objects.
        if (object.value("type", "") != "match") return 0;
        try {
            std::uint64_t received = 0, record = 0;
            // at throws when a key is missing; the handler below turns that into the message about
            // the needed fields.
            if (!ReadWhole(object.at("received_us"), ReplayEvents::kMaxStampMicroseconds,
                           received) ||
                !ReadWhole(object.at("record_us"), ReplayEvents::kMaxStampMicroseconds, record)) {
                error =
                    AtLine(number, "received_us and record_us must be whole numbers from 0 to " +
                                       std::to_string(ReplayEvents::kMaxStampMicroseconds));
                return -1;
            }
            ReplayEvent replay;
            replay.event.text = object.at("string").get<std::string>();
            if (!ReadWhole(object.at("id"), 65535, replay.event.id) ||
                !ReadWhole(object.at("ttl"), 65535, replay.event.ttl)) {
                error = AtLine(number, "id and ttl must be whole numbers from 0 to 65535");
                return -1;
            }
            // One record that matched several events gives several match lines.
            if (!events.empty() && received == lastReceived && record == lastRecord &&
                replay.event.text == events.back().event.text &&
                replay.event.id == events.back().event.id &&
                replay.event.ttl == events.back().event.ttl)
                return 0;
            if (events.empty()) firstRecord = record;
            // Microseconds to milliseconds: with a first stamp of 5000000, a stamp of 5250000
            // gives 250.0. The stamps are unsigned, so one before the first would wrap to a huge
            // number without the test; it gives 0 instead.
            replay.offsetMilliseconds =
                record >= firstRecord ? static_cast<double>(record - firstRecord) / 1000.0 : 0.0;
            if (replay.offsetMilliseconds > ReplayEvents::kMaxOffsetMilliseconds) {
                error = AtLine(number, "record_us is more than " +
                                           std::to_string(static_cast<long long>(
                                               ReplayEvents::kMaxOffsetMilliseconds)) +
                                           " ms after the first match");
                return -1;
            }
            // A stamp that runs backwards is raised to the offset before it, so the order of the
            // lines is kept. ParseText refuses such a step instead.
            if (!events.empty() && replay.offsetMilliseconds < events.back().offsetMilliseconds)
                replay.offsetMilliseconds = events.back().offsetMilliseconds;
            lastReceived = received;
            lastRecord = record;
            events.push_back(std::move(replay));
        } catch (const nlohmann::json::exception&) {
            error = AtLine(number, "a match line needs received_us, record_us, string, id and ttl");
            return -1;
        }
        return 0;
    });
}

// Reads one event a line. Without a fourth word the event takes the offset of the one before: "A 1
// 2 100" followed by "B 1 2" puts both at 100 ms.
int ParseText(LineSource& lines, std::vector<ReplayEvent>& events, std::string& error) {
    return ForEachLine(lines, error, [&](int number, const std::string& line) {
        if (IsBlankOrComment(line)) return 0;
        std::vector<std::string> words = SimEventParser::SplitWords(line);
        ReplayEvent replay;
        replay.offsetMilliseconds = events.empty() ? 0.0 : events.back().offsetMilliseconds;
        if (words.size() == 4) {
            if (!ReadOffset(words[3], replay.offsetMilliseconds)) {
                error = AtLine(number, "OFFSET_MS must be a number of milliseconds from 0 to " +
                                           std::to_string(static_cast<long long>(
                                               ReplayEvents::kMaxOffsetMilliseconds)));
                return -1;
            }
            if (!events.empty() && replay.offsetMilliseconds < events.back().offsetMilliseconds) {
                error = AtLine(number, "OFFSET_MS is less than the line before");
                return -1;
            }
            // The offset has been read, so ParseEvent gets just the three words of the event.
            words.pop_back();
        }
        std::string what;
        if (!SimEventParser::ParseEvent(words, 0, replay.event, what)) {
            // The parser's own reason is given only when the number of words was right; otherwise
            // the expected form helps more.
            error = AtLine(number, words.size() == 3 ? what : "expected STRING ID TTL [OFFSET_MS]");
            return -1;
        }
        events.push_back(std::move(replay));
        return 0;
    });
}

}  // namespace

// NaN fails every comparison here and so is refused.
bool ReplayEvents::IsReplaySpeed(double speed) {
    return speed == 0 || (speed >= kMinSpeed && speed <= kMaxSpeed);
}

int ReplayEvents::Read(const std::string& path, std::vector<ReplayEvent>& events,
                       std::string& error) {
    // Binary mode leaves the bytes as they are; LineSource deals with CR LF itself.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return -1;
    }
    return Parse(file, events, error);
}

int ReplayEvents::Parse(const std::string& text, std::vector<ReplayEvent>& events,
                        std::string& error) {
    std::istringstream input(text);
    return Parse(input, events, error);
}

int ReplayEvents::Parse(std::istream& input, std::vector<ReplayEvent>& events, std::string& error) {
    events.clear();
    LineSource lines(input);
    // The first line with more than blanks tells the kind of file.
    std::string line;
    for (int found; (found = lines.Next(line, error)) != 0;) {
        if (found < 0) return -1;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        // The line was read only to look at its first character, so it goes back for the parser to
        // read as data. A first line starting with '#' selects the text form.
        lines.PutBack();
        return line[first] == '{' ? ParseRecord(lines, events, error)
                                  : ParseText(lines, events, error);
    }
    // Input that is empty or holds only blank lines is no error and gives no events.
    return 0;
}
