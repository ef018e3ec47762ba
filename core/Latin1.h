// ISO 8859-1 conversions between wide text and 8-bit text: byte n is U+00nn.
// Used for event strings, event records and configuration files.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

// Converts text to bytes. Returns false (out unchanged) when a character is above U+00FF.
bool ToLatin1(std::wstring_view text, std::string& out);
// True when every character of text is at most U+00FF.
bool IsLatin1(std::wstring_view text);
std::wstring FromLatin1(std::string_view bytes);

// Simple case folding of one ISO 8859-1 byte: A-Z and U+00C0..U+00DE (not U+00D7)
// become their small letters; every other byte stays.
constexpr unsigned char FoldLatin1Case(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    return c;
}
