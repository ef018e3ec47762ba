// OnStopList reads the end-of-session commands that zelvane-run and the window
// send once at the end of a session (--on-stop FILE, or the window's
// ZelvaneOnStop.txt): one response command a line, as a setup's responses are
// written ("-delay N" pauses N milliseconds), blank lines and lines starting with
// '#' skipped, the blanks around a command dropped. The file's bytes are read as
// a setup file's are (SetupEncoding: UTF-8, or else 8-bit text); LF or CR LF
// line ends. Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

class OnStopList {
  public:
    // Reads path into commands. Returns 0, or -1 with error filled ("LINE: what",
    // or the reason the file could not be read).
    static int Read(const std::string& path, std::vector<std::wstring>& commands,
                    std::string& error);
    // The same for the file's bytes (after any byte-order mark); utf8: how they are
    // meant.
    static int Parse(const std::string& bytes, bool utf8, std::vector<std::wstring>& commands,
                     std::string& error);
};
