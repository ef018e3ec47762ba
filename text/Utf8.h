// Conversions between wide text and UTF-8 bytes: the log files' text, file system
// paths and every text on the wire. One codec for all of them. Invalid input never
// fails: a code point that cannot be encoded (a surrogate that is not half of a
// pair, anything above U+10FFFF) and every ill-formed byte sequence (overlong
// forms, encoded surrogates, stray continuation bytes, truncated sequences) become
// U+FFFD, one for each maximal ill-formed subpart as Unicode recommends. Where
// wchar_t has 16 bits, wide text is UTF-16 and pairs of surrogates are joined when
// encoding and made when decoding; where it has 32 bits every surrogate is invalid,
// in both directions. Safe from any thread; keeps no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

std::string ToUtf8(std::wstring_view text);
// Appends the UTF-8 bytes of text to out.
void AppendUtf8(std::wstring_view text, std::string& out);
std::wstring FromUtf8(std::string_view bytes);

// The byte-order mark that may open a UTF-8 file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// True when every byte sequence in bytes is well-formed UTF-8: FromUtf8 would
// replace nothing.
bool IsWellFormedUtf8(std::string_view bytes);
// The length (1 to 4) of the well-formed UTF-8 sequence that bytes starts with, or
// 0 when it starts with none (it is empty, or starts with a stray continuation
// byte, an overlong form, an encoded surrogate, a code point above U+10FFFF or a
// truncated sequence). An ASCII byte is a sequence of length 1.
std::size_t WellFormedUtf8Length(std::string_view bytes);

// A file system path for wide text, encoded as UTF-8 on POSIX systems.
std::filesystem::path PathFromWide(const std::wstring& name);
