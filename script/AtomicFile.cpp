#include "script/AtomicFile.h"

#include "logging/ComposeMessage.h"
#include "logging/Utf8.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::wstring SystemReason(int error) {
    return FromUtf8(std::generic_category().message(error));
}

std::wstring Describe(const wchar_t* what, const std::filesystem::path& path, int error) {
    return ComposeMessage(L"%s %s (%s)", std::wstring(what), FromUtf8(path.string()),
                          SystemReason(error));
}

// The file that a write to target really changes: the end of a chain of links.
std::filesystem::path ResolveTarget(const std::filesystem::path& target) {
    std::error_code error;
    if (!std::filesystem::is_symlink(target, error)) return target;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
    return error ? target : resolved;
}

// Creates a new file beside target, readable and writable as a new file would be
// (the process's umask applies). Returns its descriptor, or -1 with errno set.
int CreateTemporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
    std::random_device random;
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + target.filename().string() + "." +
                                 std::to_string(random() % 1000000000u) + ".tmp";
        temporary = folder.empty() ? std::filesystem::path(name) : folder / name;
        const int descriptor =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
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

// Makes the rename itself durable; a folder that cannot be synced is no failure.
void SyncFolder(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace

int AtomicFile::Replace(const std::filesystem::path& requestedTarget, std::string_view bytes,
                        std::wstring& failure) {
    const std::filesystem::path target = ResolveTarget(requestedTarget);
    if (!target.has_filename()) {
        failure = ComposeMessage(L"the path %s names no file", FromUtf8(target.string()));
        return -1;
    }
    std::filesystem::path temporary;
    const int descriptor = CreateTemporary(target, temporary);
    if (descriptor < 0) {
        failure = Describe(L"unable to create a temporary file beside", target, errno);
        return -1;
    }
    // An existing file keeps its permissions.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(descriptor, existing.st_mode & 07777);

    const wchar_t* step = nullptr;
    if (WriteAll(descriptor, bytes) != 0) {
        step = L"unable to write the temporary file";
    } else if (::fsync(descriptor) != 0) {
        step = L"unable to flush the temporary file";
    }
    int error = errno;
    if (::close(descriptor) != 0 && !step) {
        step = L"unable to close the temporary file";
        error = errno;
    }
    if (!step && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        failure = Describe(L"unable to replace", target, error);
        ::unlink(temporary.c_str());
        return -1;
    }
    if (step) {
        failure = Describe(step, temporary, error);
        ::unlink(temporary.c_str());
        return -1;
    }
    SyncFolder(target.parent_path());
    return 0;
}
