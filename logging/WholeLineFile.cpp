#include "logging/WholeLineFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

WholeLineFile::~WholeLineFile() {
    Close();
}

int WholeLineFile::Open(const std::string& path, int& error) {
    Close();
    writeError = 0;
    linesLost = 0;
    size = 0;
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor >= 0) return 0;
    error = errno;
    return -1;
}

int WholeLineFile::Close() {
    if (descriptor < 0) return writeError != 0 ? -1 : 0;
    // A file system may report a failed write only when the file is closed.
    if (::close(descriptor) != 0 && writeError == 0 && errno != EINTR) writeError = errno;
    descriptor = -1;
    return writeError != 0 ? -1 : 0;
}

int WholeLineFile::Append(std::string_view line) {
    if (descriptor < 0) return -1;
    if (writeError != 0) {
        ++linesLost;
        return -1;
    }
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(descriptor, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) {
            writeError = result < 0 ? errno : ENOSPC;
            ++linesLost;
            // What went out of this line is taken back. A device that cannot be cut
            // (/dev/full) took nothing.
            if (written > 0 && ::ftruncate(descriptor, static_cast<off_t>(size)) == 0)
                ::lseek(descriptor, static_cast<off_t>(size), SEEK_SET);
            return -1;
        }
        written += static_cast<size_t>(result);
    }
    size += static_cast<long long>(line.size());
    return 0;
}
