// ClientToken is the shared secret that a server started with --token-file asks
// every client for in its Hello ("token=SECRET", see HelloPayload). Load reads
// it from a file that only its owner may read or write (ReadSecretFile, the
// clients' own rules for --token-file); Check compares a Hello's token with it
// in constant time. The secret never leaves this class: no error, line or record
// shows it. Once loaded it may be read from any thread.
#pragma once

#include "simulator/HelloPayload.h"

#include <cstddef>
#include <string>
#include <string_view>

class ClientToken {
  public:
    enum class Verdict { Accepted, Missing, Wrong };

    // Reads the token from path: the file's bytes with trailing CR, LF, blanks
    // and tabs removed. False, with error saying why (never the content), when
    // the file cannot be read, is not a regular file, may be read or written by
    // its group or others, or its token is empty, longer than kMaxSecretBytes
    // (4096) or holds a NUL byte.
    bool Load(const std::string& path, std::string& error);
    bool IsSet() const { return !secret.empty(); }

    Verdict Check(const HelloPayload& hello) const;

    // True when given equals expected. Every byte of expected is compared and
    // the difference in length is folded in, so the time taken does not tell
    // how much of given was right.
    static bool SameSecret(std::string_view expected, std::string_view given);

  private:
    std::string secret;
};
