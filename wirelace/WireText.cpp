/*
 * Converts text one code point at a time in both directions: ToUtf8 joins UTF-16 surrogate pairs
 * where wchar_t is two bytes, and FromUtf8 splits them again. Malformed input does not stop a
 * conversion. DecodeOne uses up at least one byte per call, which is what ends the loop in
 * FromUtf8.
 */
#include "wirelace/WireText.h"

namespace VymWirelace {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t code) {
    // A surrogate that ToUtf8 could not pair arrives here as its own code and is replaced.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacement;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void AppendWide(std::wstring& out, char32_t code) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(code));
}

// One code point from bytes[position]; advances position past what it used.
char32_t DecodeOne(std::string_view bytes, std::size_t& position) {
    auto lead = static_cast<unsigned char>(bytes[position++]);
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    // Leads 0xF5 to 0xFF pass the 0xE0 test above with extra 2, so they are rejected here.
    if (extra < 0 || lead > 0xF4) return kReplacement;
    char32_t code = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        if (position >= bytes.size()) return kReplacement;
        auto next = static_cast<unsigned char>(bytes[position]);
        // The byte that breaks a sequence is left unread: E2 41 gives U+FFFD, then 'A'.
        if ((next & 0xC0) != 0x80) return kReplacement;
        code = code << 6 | (next & 0x3F);
        ++position;
    }
    // Smallest code each length may carry, indexed by extra: the overlong E0 80 AF decodes to
    // 0x2F, below 0x800, and is replaced.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return kReplacement;
    return code;
}

}  // namespace

std::string WireText::ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
                char32_t low = static_cast<char32_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, code);
    }
    return out;
}

std::wstring WireText::FromUtf8(std::string_view bytes) {
    std::wstring out;
    // Enough for any input: a byte yields at most one wide unit, and a four-byte sequence at most
    // two.
    out.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) AppendWide(out, DecodeOne(bytes, position));
    return out;
}

}  // namespace VymWirelace
