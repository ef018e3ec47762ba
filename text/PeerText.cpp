/*
 * Turns bytes or wide characters from a peer into text that fits on one line. PrintablePeerText
 * walks the bytes one sequence at a time: printable ASCII, tab and well-formed UTF-8 pass through,
 * and anything else goes to AppendEscaped one byte at a time. The narrow ShownPeerText shortens
 * first and escapes after, so an escape is never cut in half. The wide overload tests characters
 * directly, since its text is already decoded.
 */
#include "text/PeerText.h"

#include "text/Utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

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

std::string PrintablePeerText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        std::size_t length = 1;
        // Order matters: text[1] is read only after WellFormedUtf8Length has accepted a C2 lead,
        // which proves a second byte exists. C2 85 (U+0085) is refused here and comes out as \xc2
        // and then, as a stray continuation byte, \x85.
        if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
            shown += text[0];
        } else if (byte >= 0x80 && (length = WellFormedUtf8Length(text)) > 0 &&
                   !(byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0)) {
            // A character other than the C1 controls (U+0080 to U+009F), which
            // terminals may act on.
            shown.append(text.substr(0, length));
        } else {
            length = 1;
            AppendEscaped(byte, shown);
        }
        text.remove_prefix(length);
    }
    return shown;
}

std::string ShownPeerText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return PrintablePeerText(text);
    // Cut before a character that does not fit whole.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // With limit 4, "abc" followed by C3 A9 has its cut on A9, steps back to 3 and gives "abc...
    // (5 bytes)". The count is of the peer's bytes, not of the escaped ones.
    return PrintablePeerText(text.substr(0, cut)) + "... (" + std::to_string(text.size()) +
           " bytes)";
}

std::wstring ShownPeerText(std::wstring_view text, std::size_t limit) {
    const std::size_t shownLength = std::min(text.size(), limit);
    std::wstring shown;
    shown.reserve(shownLength);
    for (const wchar_t character : text.substr(0, shownLength)) {
        const auto code = static_cast<std::uint32_t>(character);
        if (character == L'\t' || (code >= 0x20 && code < 0x7F) || code > 0x9F) {
            shown += character;
        } else {
            std::string escaped;
            // Only codes up to 0x9F get here, so the cast to one byte loses nothing.
            AppendEscaped(static_cast<unsigned char>(code), escaped);
            shown.append(escaped.begin(), escaped.end());
        }
    }
    if (shownLength < text.size())
        shown += L"... (" + std::to_wstring(text.size()) + L" characters)";
    return shown;
}
