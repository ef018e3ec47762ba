// HelloPayload is what a client's Hello carries (docs/protocol.md): the client's
// description, optionally followed by one NUL byte and fields "key=value"
// separated by NUL bytes. The keys known are "token" and "sequence" (the client
// takes numbered batches and skip notices when it is "1"). Plain data; Parse
// is a pure function, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct HelloPayload {
    std::string description;           // the text before the first NUL, as sent
    std::optional<std::string> token;  // the first "token=" field's value, if any
    bool sequenced = false;            // a field "sequence=1"

    // Never fails: a payload without a NUL is all description, a field without
    // "=" or with an unknown key is skipped.
    static HelloPayload Parse(std::string_view payload);
};
