#include "bridge/DeviceProtocol.h"

#include "simulator/SimEventParser.h"

DeviceLineKind DeviceProtocol::Classify(std::string_view line) {
    auto words = SimEventParser::SplitWords(line);
    if (words.empty()) return DeviceLineKind::Blank;
    if (line.starts_with('#')) return DeviceLineKind::Comment;
    if (line.starts_with("ok")) return DeviceLineKind::Ok;
    if (line.starts_with("error")) return DeviceLineKind::Error;
    if (words[0] == "event") return DeviceLineKind::Event;
    return DeviceLineKind::Other;
}

bool DeviceProtocol::HasLineBreak(std::string_view command) {
    return command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string DeviceProtocol::Printable(std::string_view command) {
    std::string text;
    text.reserve(command.size());
    for (char c : command) {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    return text;
}
