// LineSplitter cuts the bytes a device writes into lines. A line ends in LF; a CR
// just before the LF is dropped with it. A line longer than kMaxLine bytes is
// dropped whole: it is reported once, as soon as it passes the limit, and the
// bytes up to its LF are skipped. Keeps the unfinished line between calls.
// One thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct DeviceLine {
    std::string text;      // without its end; empty for a dropped line
    bool tooLong = false;  // the line passed kMaxLine and was dropped
};

class LineSplitter {
  public:
    static constexpr std::size_t kMaxLine = 4096;

    // The lines that bytes complete, in order, with a note for each dropped one.
    std::vector<DeviceLine> Feed(std::string_view bytes);
    // Forgets the unfinished line (the device was closed and opened again).
    void Reset();

  private:
    std::string pending;    // the unfinished line, at most kMaxLine + 1 bytes
    bool skipping = false;  // inside a dropped line, until its LF
};
