// AtomicFile replaces a file's contents so that a failure at any point leaves the
// previous file as it was: the bytes go to a temporary file in the same folder,
// which is flushed to disk and then renamed over the target. A target that is a
// symbolic link has the file it points to replaced; the link stays. The new file
// gets the owner, group and permissions of the file it replaces.
//
// The temporary file of a target is always the same one, ".NAME.tmp" (for a
// long NAME, a shortened name with a hash of NAME), so a save cut short by a
// crash leaves at most that one file, which the next save of the target removes.
// Savers of one target, in this process or others, take turns: each holds an
// exclusive lock (flock) on the temporary file from creating it to renaming it.
//
// Some saves cannot be atomic and rewrite the target in place instead (write,
// cut to length, flush), as a plain write would: when no file can be created
// beside the target (no permission in its folder, a read-only or too short
// name limit), when the target has further hard links (a replacement would
// split them, leaving the other names with the old contents), when the new
// file cannot be given the target's owner and group, and when the target is a
// device or a pipe. The caller is told so.
//
// Stateless (class-level operations only); safe from any thread and process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class AtomicFile {
  public:
    struct Outcome {
        // Set when the target was rewritten in place rather than replaced.
        bool inPlace = false;
        // On failure: set when the target may hold part of the new bytes (a
        // rewrite in place failed); clear when it was left as it was.
        bool targetChanged = false;
        // In place: why the save could not be atomic. On failure: what failed,
        // with the system's reason. Empty after an atomic replacement.
        std::wstring detail;
    };

    // Writes bytes as the new contents of target. Returns 0, or -1; outcome says
    // how (see Outcome). After any return no temporary file of target is left.
    static int Replace(const std::filesystem::path& target, std::string_view bytes,
                       Outcome& outcome);

    // The name of target's temporary file (in target's folder).
    static std::filesystem::path TemporaryPath(const std::filesystem::path& target);

  private:
    AtomicFile() = default;
};
