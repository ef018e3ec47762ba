/*
 * Cuts the payload at its NUL bytes and copies the parts it keeps, so the result does not depend
 * on the caller's buffer.
 */
#include "simulator/HelloPayload.h"

HelloPayload HelloPayload::Parse(std::string_view payload) {
    HelloPayload hello;
    const std::size_t end = payload.find('\0');
    hello.description = std::string(payload.substr(0, end));
    if (end == std::string_view::npos) return hello;
    std::string_view fields = payload.substr(end + 1);
    constexpr std::string_view kTokenKey = "token=";
    while (!fields.empty()) {
        const std::size_t next = fields.find('\0');
        const std::string_view field = fields.substr(0, next);
        // The first token wins and later ones are ignored. A bare "token=" sets an empty token,
        // which differs from having none.
        if (!hello.token && field.substr(0, kTokenKey.size()) == kTokenKey)
            hello.token = std::string(field.substr(kTokenKey.size()));
        if (field == "sequence=1") hello.sequenced = true;
        if (next == std::string_view::npos) break;
        fields.remove_prefix(next + 1);
    }
    return hello;
}
