/*
 * Encodes wide text as UTF-8 and decodes it back, taking each wchar_t as one code point. ToUtf8
 * and PathFromWide both end in the appending overload, which copies ASCII directly and hands the
 * rest to the encoder above; FromUtf8 shares only the range check and the replacement character.
 */
#include "logging/Utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsEncodable(char32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (!IsEncodable(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    AppendUtf8(text, out);
    return out;
}

void AppendUtf8(std::wstring_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (wchar_t ch : text) {
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            AppendUtf8(out, static_cast<char32_t>(ch));
        }
    }
}

std::wstring FromUtf8(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte's top bits tell how many bytes follow; -1 marks one that cannot start a
        // character, such as a stray 0x80.
        const int extra = lead < 0x80          ? 0
                          : (lead >> 5) == 0x06 ? 1
                          : (lead >> 4) == 0x0E ? 2
                          : (lead >> 3) == 0x1E ? 3
                                                : -1;
        bool valid = extra >= 0 && i + extra < bytes.size();
        // The mask keeps the lead's own bits. For E2 82 AC, extra is 2, the mask 0x0F leaves 2,
        // and the loop makes 0x82, then 0x20AC.
        char32_t c = valid ? (extra == 0 ? lead : lead & (0x3F >> extra)) : 0;
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid || !IsEncodable(c)) {
            out += static_cast<wchar_t>(kReplacement);
            // Steps over one byte only, so good text after a broken sequence survives: E2 41 gives
            // U+FFFD, then "A".
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}

std::filesystem::path PathFromWide(const std::wstring& name) {
    return std::filesystem::path(ToUtf8(name));
}
