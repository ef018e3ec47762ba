// Reads a shared secret (an access token) from a file of its own: the file's
// bytes without the line end and blanks that trail them. The file must be
// private to its owner (neither group nor others may read or write it), since
// whoever reads it may drive the rig. Keeps no state; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t kMaxSecretBytes = 4096;

// 0 with secret set; -1 with error set to a sentence for the user (never the
// secret): a file that cannot be read, is not private, is empty, longer than
// kMaxSecretBytes or holds a NUL byte.
int ReadSecretFile(const std::string& path, std::string& secret, std::string& error);
