#include "script/AtomicFile.h"

#include "logging/ComposeMessage.h"
#include "text/SystemError.h"
#include "text/Utf8.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest file name (in bytes) of the common file systems.
constexpr size_t kMaximumNameBytes = 255;
// How much of a long name its temporary file's name keeps before the hash.
constexpr size_t kKeptNameBytes = 200;
// Rounds of the temporary file's handshake before giving up; each lost round
// means that another saver got through.
constexpr int kTemporaryAttempts = 100;
// Links followed from the target before giving up, as the system's own limit.
constexpr int kMaximumLinkHops = 40;

std::wstring SystemReason(int error) {
    return FromUtf8(SystemErrorText(error));
}

std::wstring Describe(const wchar_t* what, const std::filesystem::path& path, int error) {
    return ComposeMessage(L"%s %s (%s)", std::wstring(what), FromUtf8(path.string()),
                          SystemReason(error));
}

// The file that a write to target really changes: the end of a chain of links
// (which may not exist yet). Returns 0, or -1 with errno ELOOP for a chain that
// does not end.
int ResolveTarget(const std::filesystem::path& target, std::filesystem::path& resolved) {
    resolved = target;
    for (int hop = 0; hop < kMaximumLinkHops; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(resolved, error)) return 0;
        const std::filesystem::path next = std::filesystem::read_symlink(resolved, error);
        if (error) return 0;  // the save fails where the path is opened
        resolved = next.is_absolute() ? next : resolved.parent_path() / next;
    }
    errno = ELOOP;
    return -1;
}

// Errors of creating a file beside the target after which a plain write of the
// target itself may still work.
bool CannotCreateBeside(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

// 64-bit FNV-1a: stable across runs and builds, which std::hash need not be.
uint64_t NameHash(const std::string& name) {
    uint64_t hash = 14695981039346656037ull;
    for (const char byte : name) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string HexDigits(uint64_t value) {
    std::string digits(16, '0');
    for (size_t i = digits.size(); i-- > 0; value >>= 4) digits[i] = "0123456789abcdef"[value & 15];
    return digits;
}

int WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

int LockExclusive(int descriptor) {
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Whether path still names the file open as descriptor.
bool StillNamed(int descriptor, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Creates the temporary file anew and locks it. A file already there is either
// another saver's (it holds the lock until it has renamed the file away) or
// the leftover of a save that never finished (nobody holds it): wait for the
// lock, then remove a leftover and start again, so that the new file gets the
// permissions of a new file. Returns the locked descriptor, or -1 with errno set.
int CreateLockedTemporary(const std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        int descriptor =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const bool created = descriptor >= 0;
        if (!created) {
            if (errno != EEXIST) return -1;
            descriptor = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (descriptor < 0) {
                if (errno == ENOENT) continue;  // renamed away meanwhile
                // A link or an unreadable file under our name: not ours to use,
                // but ours to remove.
                if (::unlink(temporary.c_str()) == 0 || errno == ENOENT) continue;
                return -1;
            }
        }
        if (LockExclusive(descriptor) != 0) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
            return -1;
        }
        if (!StillNamed(descriptor, temporary)) {
            ::close(descriptor);  // another saver renamed or removed it
            continue;
        }
        if (created) return descriptor;
        ::unlink(temporary.c_str());
        ::close(descriptor);
    }
    errno = EAGAIN;
    return -1;
}

// Gives the new file the owner, group and permissions of the one it replaces.
// Changing the owner comes first, as it may clear the set-user-ID bits.
int KeepOwnerAndMode(int descriptor, const struct stat& existing) {
    struct stat created {};
    if (::fstat(descriptor, &created) != 0) return -1;
    if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
        ::fchown(descriptor, existing.st_uid, existing.st_gid) != 0)
        return -1;
    return ::fchmod(descriptor, existing.st_mode & 07777);
}

// Makes the rename itself durable; a folder that cannot be synced is no failure.
void SyncFolder(const std::filesystem::path& folder) {
    const int descriptor =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// The fallback: the target's own file rewritten from its start, cut to the new
// length and flushed. Overwriting before cutting needs no new disk space where
// the new contents are no longer than the old. reason says why (for the log).
int RewriteInPlace(const std::filesystem::path& target, std::string_view bytes,
                   const std::wstring& reason, AtomicFile::Outcome& outcome) {
    outcome.inPlace = true;
    outcome.detail = reason;
    // Without waiting: a pipe that nobody reads fails at once instead of blocking.
    const int descriptor =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    const wchar_t* step = nullptr;
    int error = 0;
    struct stat opened {};
    if (descriptor < 0) {
        step = L"unable to open";
        error = errno;
    } else {
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        LockExclusive(descriptor);  // one rewriter at a time; unlocked works too
        outcome.targetChanged = true;
        // A device or pipe takes the bytes as they are: no length, nothing to flush.
        const bool regular = ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode);
        if (WriteAll(descriptor, bytes) != 0) {
            step = L"unable to write";
        } else if (regular && ::ftruncate(descriptor, static_cast<off_t>(bytes.size())) != 0) {
            step = L"unable to cut to length";
        } else if (regular && ::fsync(descriptor) != 0) {
            step = L"unable to flush";
        }
        error = errno;
        if (::close(descriptor) != 0 && !step) {
            step = L"unable to close";
            error = errno;
        }
    }
    if (!step) return 0;
    outcome.detail = Describe(step, target, error) + L", rewriting it in place because " + reason;
    return -1;
}

}  // namespace

std::filesystem::path AtomicFile::TemporaryPath(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    std::string temporary = "." + name + ".tmp";
    if (temporary.size() > kMaximumNameBytes) {
        size_t kept = kKeptNameBytes;
        // Cut between UTF-8 characters, never inside one.
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
        temporary = "." + name.substr(0, kept) + "." + HexDigits(NameHash(name)) + ".tmp";
    }
    return target.parent_path() / temporary;
}

int AtomicFile::Replace(const std::filesystem::path& requestedTarget, std::string_view bytes,
                        Outcome& outcome) {
    outcome = Outcome();
    std::filesystem::path target;
    if (ResolveTarget(requestedTarget, target) != 0) {
        outcome.detail = Describe(L"unable to follow the links of", requestedTarget, errno);
        return -1;
    }
    if (!target.has_filename()) {
        outcome.detail = ComposeMessage(L"the path %s names no file", FromUtf8(target.string()));
        return -1;
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    const bool replacesFile = exists && S_ISREG(existing.st_mode);
    // A device or a pipe is written to, as a plain write would, never replaced
    // by a file. (A folder is left for the rename to refuse.)
    if (exists && !replacesFile && !S_ISDIR(existing.st_mode))
        return RewriteInPlace(target, bytes, L"it is not a regular file", outcome);
    if (replacesFile && existing.st_nlink > 1) {
        return RewriteInPlace(
            target, bytes,
            ComposeMessage(L"it has %d hard links, which replacing it would split",
                           static_cast<int>(existing.st_nlink)),
            outcome);
    }
    const std::filesystem::path temporary = TemporaryPath(target);
    const int descriptor = CreateLockedTemporary(temporary);
    if (descriptor < 0) {
        const int error = errno;
        if (CannotCreateBeside(error)) {
            return RewriteInPlace(
                target, bytes,
                ComposeMessage(L"no file could be created beside it (%s)", SystemReason(error)),
                outcome);
        }
        outcome.detail = Describe(L"unable to create a temporary file beside", target, error);
        return -1;
    }
    if (replacesFile && KeepOwnerAndMode(descriptor, existing) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ::close(descriptor);
        if (error == EPERM) {
            return RewriteInPlace(target, bytes,
                                  ComposeMessage(L"a new file cannot be given its owner and "
                                                 L"group (%s)",
                                                 SystemReason(error)),
                                  outcome);
        }
        outcome.detail = Describe(L"unable to give the owner and permissions of", target, error);
        return -1;
    }

    // The rename happens under the lock: a saver that finds the file unlocked
    // takes it for a leftover and removes it.
    const wchar_t* step = nullptr;
    const std::filesystem::path* failedPath = &temporary;
    if (WriteAll(descriptor, bytes) != 0) {
        step = L"unable to write the temporary file";
    } else if (::fsync(descriptor) != 0) {
        step = L"unable to flush the temporary file";
    } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
        step = L"unable to replace";
        failedPath = &target;
    }
    const int error = errno;
    if (step) {
        ::unlink(temporary.c_str());
        ::close(descriptor);
        outcome.detail = Describe(step, *failedPath, error);
        return -1;
    }
    ::close(descriptor);  // the bytes are on disk already; closing cannot lose them
    SyncFolder(target.parent_path());
    return 0;
}
