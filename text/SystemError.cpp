#include "text/SystemError.h"

#include <cstring>

namespace {

std::string UnknownError(int error) {
    return "Unknown error " + std::to_string(error);
}

// strerror_r comes in two forms, chosen by the C library's feature macros. The
// GNU one returns the text, which may or may not be in buffer.
[[maybe_unused]] std::string TextOf(const char* text, const char* /*buffer*/, int error) {
    return text ? std::string(text) : UnknownError(error);
}

// The XSI one returns 0 with the text in buffer, or an error number (EINVAL for an
// unknown error, ERANGE for a buffer too small).
[[maybe_unused]] std::string TextOf(int result, const char* buffer, int error) {
    return result == 0 && buffer[0] != '\0' ? std::string(buffer) : UnknownError(error);
}

}  // namespace

std::string SystemErrorText(int error) {
    char buffer[256] = {};
#ifdef _WIN32
    return TextOf(strerror_s(buffer, sizeof buffer, error), buffer, error);
#else
    return TextOf(strerror_r(error, buffer, sizeof buffer), buffer, error);
#endif
}
