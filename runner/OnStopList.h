// OnStopList reads the commands zelvane-run sends once at the end of a session
// (--on-stop FILE): one response command a line, as a setup's responses are
// written ("-delay N" pauses N milliseconds), blank lines and lines starting with
// '#' skipped, the blanks around a command dropped. The file is 8-bit text, one
// character a byte, as setup files are; LF or CR LF line ends. Stateless; safe
// from any thread.
#pragma once

#include <string>
#include <vector>

class OnStopList {
  public:
    // Reads path into commands. Returns 0, or -1 with error filled ("LINE: what",
    // or the reason the file could not be read).
    static int Read(const std::string& path, std::vector<std::wstring>& commands,
                    std::string& error);
    // The same for the file's bytes.
    static int Parse(const std::string& bytes, std::vector<std::wstring>& commands,
                     std::string& error);
};
