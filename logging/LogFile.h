// LogFile is the one process-wide log. Every part reports through WriteToLog: the
// line gets a level tag and the local time of day, is appended to the log file
// (UTF-8, "\r\n" line ends, flushed after every line) and handed to the installed
// LogReceiver (the main window's message list).
//
// The operations are class-level; callers never hold an instance. LogFile is safe
// for concurrent use from any thread: one lock serialises the writers with each
// other and with opening and closing the file, so lines are never cut or
// interleaved and the file and the receiver see them in the same order.
// Message boxes (open and close failures) are shown after the lock is released.
//
// Lines are written whole (WholeLineFile). A file that cannot be written (a full
// disk) is cut back to its last whole line and written no more; the failure is
// told once, at the line that met it: an ERROR line to the receiver and its
// OnLogFileFailed, or standard error when there is no receiver. Lines still go to
// the receiver.
#pragma once

#include "logging/LocalTime.h"
#include "logging/LogLevel.h"
#include "logging/LogReceiver.h"

#include <string>

class LogFile {
  public:
    // Writes one line. Returns 0 when it reached the file, -1 when no file is open
    // or the file cannot be written; either way the receiver (if any) has been
    // handed the line.
    static int WriteToLog(int level, const std::wstring& message);

    // Takes directory and base name from name and opens "<base>.txt" there,
    // truncating it and writing the two header lines. Naming the file that is
    // already open does nothing. Returns 0, or -1 for an empty name or a failed open.
    static int SetLogFilename(const std::wstring& name);

    // Writes the closing line and closes the file. Returns 0, or -1 (with a message
    // box) when no file is open.
    static int CloseLogFile();

    // Installs the receiver of lines (nullptr: lines go to the file only).
    static void SetReceiver(LogReceiver* receiver);

    // The 14-character tag of a level, "-* UNKNOWN *- " outside LOG_FATAL..LOG_DEBUG.
    static std::wstring GetLevelTag(int level);
    // The 13-character time of day " hh:mm:ss.mmm" of the current local time.
    static std::wstring GetTimeStamp();
    static std::wstring FormatTimeStamp(const LocalTime& time);

    // 0 while the file opened last took every line; otherwise the system's error
    // number of its failure. GetLinesLost: the lines that did not reach it.
    static int GetWriteError();
    static long long GetLinesLost();

    // The path of the file opened last (kept after a close or a failed open).
    static std::wstring GetFullPath();

  private:
    LogFile() = default;
};
