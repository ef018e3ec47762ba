// ConfigFileProcessor runs configuration scripts into the event table and writes
// the table back as one. ProcessScript reads a file with its own FormatCmdLine
// (command lines only), hands every command to the CommandProcessor and stops at
// "-Break", at the end of the file or at the first failing line, which it reports
// with the "Configuration File Error" box. The writers produce the five header
// lines followed by the table's setup text, with "\r\n" line ends, in the bytes
// SetupEncoding gives it: 8-bit text when every character fits, else UTF-8.
//
// Every line that loads but will not run as written (see SetupWarnings) gets a
// WARNING line in the log; the warnings of the last script stay readable.
//
// Keeps nothing between calls besides those warnings and references to the
// event table and the command interpreter, which must outlive it. User-interface thread only. Every
// operation returns 0 or -1; failures are logged, never thrown.
#pragma once

#include "core/EventProcessor.h"
#include "logging/LocalTime.h"
#include "script/CommandProcessor.h"
#include "script/SetupWarnings.h"
#include "zelvane/Version.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class ConfigFileProcessor {
  public:
    // The version written into the header of every setup file.
    static constexpr const wchar_t* kVersion = ZelvaneVersion::kLabel;

    ConfigFileProcessor(EventProcessor& eventTable, CommandProcessor& commandProcessor);
    virtual ~ConfigFileProcessor() = default;
    ConfigFileProcessor(const ConfigFileProcessor&) = delete;
    ConfigFileProcessor& operator=(const ConfigFileProcessor&) = delete;

    // Runs the script in fileName, adding to the table (it never empties it).
    // Returns 0 at the end of the file or a "-Break" line; -1 when the file cannot
    // be opened (logged, no box) or a line fails (logged, then the error box).
    // boxNote, when not empty, ends the error box's text.
    int ProcessScript(const std::wstring& fileName, const std::wstring& boxNote = {});
    // The warnings of the last ProcessScript, in line order.
    const std::vector<SetupWarning>& Warnings() const { return warnings.All(); }

    // Writes the setup, dated now (or date), to file at its current position in
    // one write. Returns 0, or -1 after an ERROR line when the write fails.
    int WriteSetupFile(std::FILE* file);
    int WriteSetupFile(std::FILE* file, const LocalTime& date);

    // The save for Save File and the autosave: writes the setup to path with
    // AtomicFile, through a temporary file in the same folder that is flushed to
    // disk and renamed over path (the file a link points to; owner, group and
    // permissions kept). Where that cannot be done (no file can be created beside
    // path, path has further hard links, or its owner cannot be kept) path is
    // rewritten in place, and a WARNING line says that the save was not atomic.
    // Returns 0, or -1 after an ERROR line with no temporary file left: when
    // creating, writing, flushing or renaming fails (previous file untouched; after
    // a failed rewrite in place the line says that the file may be incomplete).
    // Shows no box.
    int SaveSetupFile(const std::wstring& path);
    int SaveSetupFile(const std::wstring& path, const LocalTime& date);

    // The whole setup text: the header with the generation date line when date is
    // given, without that line otherwise, then the table's setup string.
    std::wstring BuildSetupText(const std::optional<LocalTime>& date) const;

  private:
    struct ScriptFailure {
        int lineNumber = 0;
        std::wstring line;
    };
    // Runs the script with a reader of its own, which is gone (and the file
    // closed) when this returns. Returns 0, or -1 with failure filled for the box
    // (lineNumber -1 when the file could not be opened: no box).
    int RunScript(const std::wstring& fileName, ScriptFailure& failure);
    // Checks a line that ran and logs its warnings.
    void WarnAbout(int lineNumber, const std::wstring& line, const std::wstring& fileName);
    static bool IsBreak(const std::wstring& line);
    static void ShowErrorBox(const std::wstring& fileName, const ScriptFailure& failure,
                             const std::wstring& note);

    EventProcessor& eventTable;
    CommandProcessor& commandProcessor;
    SetupWarnings warnings;
};
