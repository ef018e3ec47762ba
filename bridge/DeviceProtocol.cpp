/*
 * Sorts device lines by how they begin, takes numbered answers apart, and finds commands that
 * can't be sent as one line.
 */
#include "bridge/DeviceProtocol.h"

#include <algorithm>
#include "simulator/SimEventParser.h"

DeviceLineKind DeviceProtocol::Classify(std::string_view line) {
    auto words = SimEventParser::SplitWords(line);
    if (words.empty()) return DeviceLineKind::Blank;
    if (line.starts_with('#')) return DeviceLineKind::Comment;
    // A prefix test at the very start: "okay" counts as Ok, " ok" doesn't. "event" must be a whole
    // word, so "events" is Other.
    if (line.starts_with("ok")) return DeviceLineKind::Ok;
    if (line.starts_with("error")) return DeviceLineKind::Error;
    if (words[0] == "event") return DeviceLineKind::Event;
    return DeviceLineKind::Other;
}

// "ok 12 done" gives 12 and "ok done"; "ok12" and "ok 12x" are refused. The outputs are set only
// on success.
bool DeviceProtocol::SplitNumber(std::string_view answer, DeviceLineKind kind,
                                 std::uint64_t& number, std::string& text) {
    const std::string_view keyword = kind == DeviceLineKind::Ok ? "ok" : "error";
    if (!answer.starts_with(keyword)) return false;
    std::string_view rest = answer.substr(keyword.size());
    const std::size_t digitsAt = rest.find_first_not_of(" \t");
    if (digitsAt == 0 || digitsAt == std::string_view::npos) return false;
    rest.remove_prefix(digitsAt);
    const std::size_t digitsEnd = std::min(rest.find_first_not_of("0123456789"), rest.size());
    // Nineteen digits always fit in 64 bits, so stoull can't overflow.
    if (digitsEnd == 0 || digitsEnd > 19) return false;
    if (digitsEnd < rest.size() && rest[digitsEnd] != ' ' && rest[digitsEnd] != '\t') return false;
    number = std::stoull(std::string(rest.substr(0, digitsEnd)));
    rest.remove_prefix(digitsEnd);
    const std::size_t textAt = rest.find_first_not_of(" \t");
    text = std::string(keyword);
    if (textAt != std::string_view::npos) text += " " + std::string(rest.substr(textAt));
    return true;
}

bool DeviceProtocol::HasLineBreak(std::string_view command) {
    // The length is explicit because the view would otherwise end before the null character.
    return command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
