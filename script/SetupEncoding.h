// SetupEncoding says how the bytes of a setup file are meant, and which bytes a
// setup's text is saved as. A file that opens with the UTF-8 byte-order mark, or
// whose bytes are well-formed UTF-8 holding at least one multi-byte sequence, is
// UTF-8; every other file is 8-bit text, byte n being character U+00nn. A setup
// is saved as 8-bit text when every character fits in a byte, else as UTF-8 behind
// the byte-order mark, so that the next load reads it back the same.
//
// Stateless; safe from any thread (a file it is given belongs to the caller).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class SetupEncoding {
  public:
    // Reads file from its start to its end or to a byte 0x1A (which ends a setup
    // file), then places it at its first byte of text: after the byte-order mark
    // when there is one, else at the start. True when the file is UTF-8. A file
    // that cannot be read again from its start (a pipe) is 8-bit text, unread.
    static bool ReadsAsUtf8(std::FILE* file);

    // The bytes of a setup file that holds text.
    static std::string Encode(std::wstring_view text);
};
