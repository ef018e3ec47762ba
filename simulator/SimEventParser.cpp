#include "simulator/SimEventParser.h"

#include <charconv>
#include <chrono>
#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool ParseU16(const std::string& text, std::uint16_t& value) {
    unsigned number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number > 65535) return false;
    value = static_cast<std::uint16_t>(number);
    return true;
}

// UTF-8 to ISO 8859-1; a byte that does not start a valid sequence is kept as it is.
std::string ToLatin1(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        auto continuation = [&](std::size_t at) {
            return at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80;
        };
        if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            unsigned code = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
            ++i;
        } else if (lead >= 0xE0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2)) {
            std::size_t length = lead >= 0xF0 ? 4 : 3;
            if (length == 4 && !continuation(i + 3)) {
                out.push_back(static_cast<char>(lead));
                continue;
            }
            out.push_back('?');
            i += length - 1;
        } else {
            out.push_back(static_cast<char>(lead));
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> SimEventParser::SplitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) close = line.size();
            words.emplace_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            std::size_t start = i;
            while (i < line.size() && !IsBlank(line[i])) ++i;
            words.emplace_back(line.substr(start, i - start));
        }
    }
    return words;
}

bool SimEventParser::ParseEvent(const std::vector<std::string>& words, std::size_t first,
                                SimEvent& event, std::string& error) {
    if (words.size() != first + 3) {
        error = "expected STRING ID TTL";
        return false;
    }
    event.text = words[first];
    if (!ParseU16(words[first + 1], event.id) || !ParseU16(words[first + 2], event.ttl)) {
        error = "ID and TTL must be numbers from 0 to 65535";
        return false;
    }
    return true;
}

VymDataTypes::EventRec SimEventParser::MakeRecord(const SimEvent& event, std::uint64_t timeStamp) {
    VymDataTypes::EventRec record;
    std::memset(&record, 0, sizeof record);
    record.timeStamp = timeStamp;
    record.eventID = event.id;
    record.ttlValue = event.ttl;
    std::string text = ToLatin1(event.text);
    std::size_t length = std::min(text.size(), sizeof record.eventString - 1);
    std::memcpy(record.eventString, text.data(), length);
    return record;
}

std::uint64_t SimEventParser::Now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}
