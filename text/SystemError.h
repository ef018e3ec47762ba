// The text of a system error number (errno), as strerror gives it, without
// strerror's shared buffer: safe from any thread, keeps no state.
#pragma once

#include <string>

// "No such file or directory" for ENOENT; "Unknown error N" for a number the
// system does not know.
std::string SystemErrorText(int error);
