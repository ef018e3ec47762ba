// Case-insensitive comparison by simple case folding, of ISO 8859-1 bytes (event
// strings) and of wide text whose letters are ASCII (command names, -BREAK, -delay).
// Nothing depends on the process locale. Pure functions; safe from any thread.
#pragma once

#include <string_view>

// Simple case folding of one ISO 8859-1 byte: A-Z and U+00C0..U+00DE (not U+00D7)
// become their small letters; every other byte stays.
constexpr unsigned char FoldLatin1Case(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    return c;
}

// A-Z become a-z; every other character stays.
constexpr wchar_t FoldAsciiCase(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The two whole strings, of equal length, alike after FoldLatin1Case.
bool EqualsIgnoringLatin1Case(std::string_view a, std::string_view b);
// The two whole strings, of equal length, alike after FoldAsciiCase.
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b);
