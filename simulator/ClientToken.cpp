#include "simulator/ClientToken.h"

#include "text/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

// A file far beyond a token's size is not read whole.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Closes a descriptor when it goes.
class FileHandle {
  public:
    explicit FileHandle(int fd) : fd(fd) {}
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return fd; }

  private:
    int fd;
};

bool ReadAll(int fd, std::string& bytes) {
    char buffer[4096];
    for (;;) {
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR) continue;
        if (size < 0) return false;
        if (size == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(size));
        if (bytes.size() > kMaxFileBytes) return true;
    }
}

}  // namespace

bool ClientToken::Load(const std::string& path, std::string& error) {
    const std::string name = "token file " + path;
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0) {
        error = "cannot open " + name + ": " + SystemErrorText(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = name + " is not a regular file";
        return false;
    }
    if ((status.st_mode & 077) != 0) {
        error = name + " may be read or written by others than its owner; run: chmod 600 " + path;
        return false;
    }
    std::string bytes;
    if (!ReadAll(file.Get(), bytes)) {
        error = "cannot read " + name + ": " + SystemErrorText(errno);
        return false;
    }
    const std::size_t end = bytes.find_last_not_of("\r\n \t");
    bytes.resize(end == std::string::npos ? 0 : end + 1);
    if (bytes.empty()) {
        error = name + " holds no token";
        return false;
    }
    if (bytes.size() > kMaxBytes) {
        error = name + " holds more than " + std::to_string(kMaxBytes) + " bytes";
        return false;
    }
    if (bytes.find('\0') != std::string::npos) {
        error = name + " holds a NUL byte";
        return false;
    }
    secret = std::move(bytes);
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
        const auto got = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= static_cast<std::size_t>(wanted ^ got);
    }
    return difference == 0;
}
