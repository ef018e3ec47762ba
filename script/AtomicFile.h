// AtomicFile replaces a file's contents so that a failure at any point leaves the
// previous file as it was: the bytes go to a new temporary file in the same
// folder, which is flushed to disk and then renamed over the target. A target
// that is a symbolic link has the file it points to replaced.
//
// Stateless (class-level operations only); safe from any thread, though two
// writers of the same target race on which rename lands last.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class AtomicFile {
public:
    // Writes bytes as the new contents of target. Returns 0, or -1 with failure
    // set to a short description (what failed and the system's reason); after a
    // failure the target is unchanged and no temporary file is left behind.
    static int Replace(const std::filesystem::path& target, std::string_view bytes,
                       std::wstring& failure);

private:
    AtomicFile() = default;
};
