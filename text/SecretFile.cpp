/*
 * Loads a token through a chain of checks, each of which ends in -1 with its own message. The file
 * is opened once, and its type, its permissions and its content are all taken from that one
 * descriptor, which OpenFile closes on every way out. The bytes gather in a local string that is
 * trimmed and then checked, and secret receives it only after the last check.
 */
#include "text/SecretFile.h"

#include "text/SystemError.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the file it holds when it goes.
struct OpenFile {
    explicit OpenFile(int fd) : fd(fd) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

}  // namespace

int ReadSecretFile(const std::string& path, std::string& secret, std::string& error) {
    // Cleared first, so a caller that reuses its string finds no earlier token in it after a
    // failure.
    secret.clear();
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    const int fd = file.fd;
    if (fd < 0) {
        error = "cannot read the token file " + path + ": " + SystemErrorText(errno);
        return -1;
    }
    struct stat status {};
    // Asking the descriptor rather than the path means the file checked is the file read, even if
    // the path is replaced in between.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the token file " + path + " is not a regular file";
        return -1;
    }
    // Any group or other bit refuses the file, execute included: 0600 leaves 0, 0640 leaves 040.
    if ((status.st_mode & 077) != 0) {
        error = "the token file " + path +
                " may be read or changed by other users; make it private with: chmod 600 " + path;
        return -1;
    }
    std::string content;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives before any data is no failure; the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read the token file " + path + ": " + SystemErrorText(errno);
            return -1;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > kMaxSecretBytes + 64) break;  // too long whatever trails
    }
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r' ||
                                content.back() == ' ' || content.back() == '\t'))
        content.pop_back();
    if (content.empty()) {
        error = "the token file " + path + " is empty";
        return -1;
    }
    if (content.size() > kMaxSecretBytes) {
        error = "the token in " + path + " is longer than " + std::to_string(kMaxSecretBytes) +
                " bytes";
        return -1;
    }
    if (content.find('\0') != std::string::npos) {
        error = "the token in " + path + " holds a NUL byte";
        return -1;
    }
    secret = std::move(content);
    return 0;
}
