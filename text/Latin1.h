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
// text with every character above U+00FF replaced by '?', as an event string
// from the wire is kept in 8-bit text.
std::wstring ReplaceBeyondLatin1(std::wstring_view text);
