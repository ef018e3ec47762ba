#include "bridge/DeviceProtocol.h"

#include "simulator/SimEventParser.h"
#include "text/Utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

DeviceLineKind DeviceProtocol::Classify(std::string_view line) {
    auto words = SimEventParser::SplitWords(line);
    if (words.empty()) return DeviceLineKind::Blank;
    if (line.starts_with('#')) return DeviceLineKind::Comment;
    if (line.starts_with("ok")) return DeviceLineKind::Ok;
    if (line.starts_with("error")) return DeviceLineKind::Error;
    if (words[0] == "event") return DeviceLineKind::Event;
    return DeviceLineKind::Other;
}

bool DeviceProtocol::SplitNumber(std::string_view answer, DeviceLineKind kind,
                                 std::uint64_t& number, std::string& text) {
    const std::string_view keyword = kind == DeviceLineKind::Ok ? "ok" : "error";
    if (!answer.starts_with(keyword)) return false;
    std::string_view rest = answer.substr(keyword.size());
    const std::size_t digitsAt = rest.find_first_not_of(" \t");
    if (digitsAt == 0 || digitsAt == std::string_view::npos) return false;
    rest.remove_prefix(digitsAt);
    const std::size_t digitsEnd = std::min(rest.find_first_not_of("0123456789"), rest.size());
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
    return command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace {

void AppendEscaped(unsigned char byte, std::string& text) {
    if (byte == '\r') {
        text += "\\r";
    } else if (byte == '\n') {
        text += "\\n";
    } else if (byte == '\0') {
        text += "\\0";
    } else {
        fmt::format_to(std::back_inserter(text), "\\x{:02x}", byte);
    }
}

}  // namespace

std::string DeviceProtocol::Printable(std::string_view command) {
    std::string text;
    text.reserve(command.size());
    while (!command.empty()) {
        const auto byte = static_cast<unsigned char>(command[0]);
        std::size_t length = 1;
        if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
            text += command[0];
        } else if (byte >= 0x80 && (length = WellFormedUtf8Length(command)) > 0 &&
                   !(byte == 0xC2 && static_cast<unsigned char>(command[1]) < 0xA0)) {
            // A character other than the C1 controls (U+0080 to U+009F), which
            // terminals may act on.
            text.append(command.substr(0, length));
        } else {
            length = 1;
            AppendEscaped(byte, text);
        }
        command.remove_prefix(length);
    }
    return text;
}

std::string DeviceProtocol::Shown(std::string_view deviceText) {
    if (deviceText.size() <= kShownBytes) return Printable(deviceText);
    // Cut before a character that does not fit whole.
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(deviceText[cut]) & 0xC0) == 0x80) --cut;
    return Printable(deviceText.substr(0, cut)) + "... (" + std::to_string(deviceText.size()) +
           " bytes)";
}
