// Conversions between wide text and UTF-8 bytes, used for the log file's text and
// for file system paths. Code points that cannot be encoded become U+FFFD.
// Safe from any thread; keeps no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

std::string ToUtf8(std::wstring_view text);
// Appends the UTF-8 bytes of text to out.
void AppendUtf8(std::wstring_view text, std::string& out);
std::wstring FromUtf8(std::string_view bytes);

// A file system path for wide text, encoded as UTF-8 on POSIX systems.
std::filesystem::path PathFromWide(const std::wstring& name);
