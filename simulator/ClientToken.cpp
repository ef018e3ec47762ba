/*
 * Loads the secret and judges a client's token against it. A failed load leaves the earlier secret
 * in place, and a Hello without a token gets a verdict of its own.
 */
#include "simulator/ClientToken.h"

#include "text/SecretFile.h"

bool ClientToken::Load(const std::string& path, std::string& error) {
    std::string read;
    if (ReadSecretFile(path, read, error) != 0) return false;
    secret = std::move(read);
    return true;
}

ClientToken::Verdict ClientToken::Check(const HelloPayload& hello) const {
    if (!hello.token) return Verdict::Missing;
    return SameSecret(secret, *hello.token) ? Verdict::Accepted : Verdict::Wrong;
}

bool ClientToken::SameSecret(std::string_view expected, std::string_view given) {
    std::size_t difference = expected.size() ^ given.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto wanted = static_cast<unsigned char>(expected[i]);
        // Zero stands in past the end of given, so the loop's length depends on expected alone;
        // the length difference already rules out equality.
        const auto got = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= static_cast<std::size_t>(wanted ^ got);
    }
    return difference == 0;
}
