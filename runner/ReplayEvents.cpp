#include "runner/ReplayEvents.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// Calls take(lineNumber, line) for each line without its end (LF or CR LF);
// stops at the first non-zero result and returns it.
template <typename Take>
int ForEachLine(const std::string& text, Take take) {
    std::istringstream input(text);
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const int result = take(number, line)) return result;
    }
    return 0;
}

std::string AtLine(int number, const std::string& what) {
    return std::to_string(number) + ": " + what;
}

bool IsBlankOrComment(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#';
}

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
    if (number > limit) return false;
    out = static_cast<Number>(number);
    return true;
}

}  // namespace

bool ReplayEvents::IsReplaySpeed(double speed) {
    return speed == 0 || (speed >= kMinSpeed && speed <= kMaxSpeed);
}

int ReplayEvents::Read(const std::string& path, std::vector<ReplayEvent>& events,
                       std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return -1;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return Parse(text.str(), events, error);
}

int ReplayEvents::Parse(const std::string& text, std::vector<ReplayEvent>& events,
                        std::string& error) {
    events.clear();
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') return ParseRecord(text, events, error);
    return ParseText(text, events, error);
}

int ReplayEvents::ParseRecord(const std::string& text, std::vector<ReplayEvent>& events,
                              std::string& error) {
    std::uint64_t firstRecord = 0;
    std::uint64_t lastReceived = 0, lastRecord = 0;
    return ForEachLine(text, [&](int number, const std::string& line) {
        if (IsBlankOrComment(line)) return 0;
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            error = AtLine(number, "not a JSON object");
            return -1;
        }
        if (object.value("type", "") != "match") return 0;
        try {
            std::uint64_t received = 0, record = 0;
            if (!ReadWhole(object.at("received_us"), kMaxStampMicroseconds, received) ||
                !ReadWhole(object.at("record_us"), kMaxStampMicroseconds, record)) {
                error =
                    AtLine(number, "received_us and record_us must be whole numbers from 0 to " +
                                       std::to_string(kMaxStampMicroseconds));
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
            replay.offsetMilliseconds =
                record >= firstRecord ? static_cast<double>(record - firstRecord) / 1000.0 : 0.0;
            if (replay.offsetMilliseconds > kMaxOffsetMilliseconds) {
                error = AtLine(number,
                               "record_us is more than " +
                                   std::to_string(static_cast<long long>(kMaxOffsetMilliseconds)) +
                                   " ms after the first match");
                return -1;
            }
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

int ReplayEvents::ParseText(const std::string& text, std::vector<ReplayEvent>& events,
                            std::string& error) {
    return ForEachLine(text, [&](int number, const std::string& line) {
        if (IsBlankOrComment(line)) return 0;
        std::vector<std::string> words = SimEventParser::SplitWords(line);
        ReplayEvent replay;
        replay.offsetMilliseconds = events.empty() ? 0.0 : events.back().offsetMilliseconds;
        if (words.size() == 4) {
            if (!ReadOffset(words[3], replay.offsetMilliseconds)) {
                error = AtLine(number,
                               "OFFSET_MS must be a number of milliseconds from 0 to " +
                                   std::to_string(static_cast<long long>(kMaxOffsetMilliseconds)));
                return -1;
            }
            if (!events.empty() && replay.offsetMilliseconds < events.back().offsetMilliseconds) {
                error = AtLine(number, "OFFSET_MS is less than the line before");
                return -1;
            }
            words.pop_back();
        }
        std::string what;
        if (!SimEventParser::ParseEvent(words, 0, replay.event, what)) {
            error = AtLine(number, words.size() == 3 ? what : "expected STRING ID TTL [OFFSET_MS]");
            return -1;
        }
        events.push_back(std::move(replay));
        return 0;
    });
}
