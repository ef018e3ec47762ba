// WholeLineFile appends lines to a file so that it only ever holds whole lines,
// and remembers when it could not. Each line goes to the system in write calls of
// its own, without a buffer in the process: a line that Append accepted is in the
// file even if the process is killed the next moment. When a write fails (a full
// disk, a file size limit, /dev/full), the file is cut back to the end of its
// last whole line and takes no more lines: a file with a hole in its middle would
// look complete to a reader, one that stops at a known point does not. The lines
// offered after that are counted as lost.
//
// Used by the log (LogFile) and the session record (SessionRecord), each under its
// own lock. Not synchronised: one thread at a time. Owns its descriptor; the
// destructor closes it.
#pragma once

#include <string>
#include <string_view>

class WholeLineFile {
  public:
    WholeLineFile() = default;
    ~WholeLineFile();
    WholeLineFile(const WholeLineFile&) = delete;
    WholeLineFile& operator=(const WholeLineFile&) = delete;

    // Creates (truncates) the file at path, closing the one open before. Returns 0,
    // or -1 with the system's error number in error.
    int Open(const std::string& path, int& error);
    // Closes the file. Returns 0, or -1 when the file had failed or its close
    // failed now (WriteError tells why). Nothing is open afterwards.
    int Close();
    bool IsOpen() const { return descriptor >= 0; }

    // Appends line, which carries its own line end. Returns 0 once all of it is in
    // the file; -1 when no file is open, when this write failed (the file is cut
    // back to its last whole line), or when the file failed before.
    int Append(std::string_view line);

    // 0 while every line reached the file; otherwise the system's error number of
    // the failure. Kept after Close, reset by Open.
    int WriteError() const { return writeError; }
    // The lines Append could not write, the one that failed included.
    long long LinesLost() const { return linesLost; }
    // The bytes of the whole lines in the file.
    long long Size() const { return size; }

  private:
    int descriptor = -1;
    int writeError = 0;
    long long linesLost = 0;
    long long size = 0;
};
