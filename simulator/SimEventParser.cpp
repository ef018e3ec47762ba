/*
 * Turns a line of text into a fixed-size event record in steps that callers chain: SplitWords cuts
 * the line, ParseEvent checks three of the words and fills a SimEvent, and MakeRecord converts
 * that to bytes with a time stamp, usually from Now. Text stays UTF-8 until MakeRecord.
 */
#include "simulator/SimEventParser.h"

#include "text/Utf8.h"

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
    // The end check rejects trailing characters ("12x"), and the range check rejects 70000, which
    // still fits unsigned. Empty text and a sign fail in from_chars; value is left unchanged on
    // failure.
    if (error != std::errc() || end != text.data() + text.size() || number > 65535) return false;
    value = static_cast<std::uint16_t>(number);
    return true;
}

// UTF-8 to ISO 8859-1: characters above U+00FF, and bytes that are not UTF-8
// (decoded as U+FFFD), become '?'.
std::string ToLatin1(std::string_view utf8) {
    std::string out;
    for (const wchar_t c : FromUtf8(utf8)) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

// A quote opens a quoted word only at the word's start, and there is no escape for it: event "a b"
// 1 0 gives four words, while x"a b" splits at the blank. An empty pair of quotes gives an empty
// word.
std::vector<std::string> SimEventParser::SplitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            std::size_t close = line.find('"', i + 1);
            // An unclosed quote runs to the end of the line; i then passes line.size() and the
            // loop ends.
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
    // Written before the numbers are checked, so event may be partly filled when this returns
    // false.
    event.text = words[first];
    if (!ParseU16(words[first + 1], event.id) || !ParseU16(words[first + 2], event.ttl)) {
        error = "ID and TTL must be numbers from 0 to 65535";
        return false;
    }
    return true;
}

VymDataTypes::EventRec SimEventParser::MakeRecord(const SimEvent& event, std::uint64_t timeStamp) {
    VymDataTypes::EventRec record;
    // Clears padding and the unused tail too, and supplies the text's terminating NUL.
    std::memset(&record, 0, sizeof record);
    record.timeStamp = timeStamp;
    record.eventID = event.id;
    record.ttlValue = event.ttl;
    std::string text = ToLatin1(event.text);
    // The cut counts converted bytes, one per character, so it cannot split a character.
    std::size_t length = std::min(text.size(), sizeof record.eventString - 1);
    std::memcpy(record.eventString, text.data(), length);
    return record;
}

std::uint64_t SimEventParser::Now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}
