/*
 * Converts one character to one byte and back, so lengths stay equal; narrowing checks the whole
 * text before it writes.
 */
#include "text/Latin1.h"

bool IsLatin1(std::wstring_view text) {
    for (wchar_t c : text) {
        // Unsigned, so that a negative wchar_t also counts as above 0xFF.
        if (static_cast<unsigned long>(c) > 0xFF) return false;
    }
    return true;
}

bool ToLatin1(std::wstring_view text, std::string& out) {
    if (!IsLatin1(text)) return false;
    out.assign(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
    return true;
}

std::wstring FromLatin1(std::string_view bytes) {
    std::wstring text(bytes.size(), L'\0');
    // Through unsigned char 0xE9 becomes U+00E9; a signed char would be sign-extended.
    for (size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
    return text;
}

std::wstring ReplaceBeyondLatin1(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (static_cast<unsigned long>(c) > 0xFF) c = L'?';
    }
    return out;
}
