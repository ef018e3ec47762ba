// FormatCmdLine reads a configuration script line by line: it numbers the
// physical lines, classifies each (command, comment, variable, blank), cuts
// comments off command lines, evaluates variable lines into its variable store,
// substitutes variables into command lines, and hands back only the lines whose
// type the owner switched on.
//
// The file is UTF-8 or 8-bit text, byte n being character U+00nn, as
// SetupEncoding tells at the open (a byte-order mark is no part of line 1). It is
// read with the text-mode rules done here by hand: CR LF reads as LF, a lone CR stays in its line,
// a byte 0x1A ends the file, a zero byte ends the text of its line. A line holds at most 999 bytes.
// The file is opened without denying anyone else access.
//
// A reader owns its open file and its variables; both end with the reader or the
// next OpenFileCfg. One thread at a time. Failures return -1 after exactly one
// ERROR line in the log; nothing throws.
#pragma once

#include "script/LineType.h"
#include "script/ScriptVariable.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class FormatCmdLine {
  public:
    // A variable value or a command line after substitution longer than this
    // (in characters) is refused: ":=" can double a value on every line, and a
    // chain of variables can multiply a line's length at every step.
    static constexpr size_t kMaximumTextLength = 1024 * 1024;
    // All values of the store together hold at most this many characters: a
    // line as short as "%B = %A" copies a value of the longest length.
    static constexpr size_t kMaximumStoreLength = 16 * kMaximumTextLength;

    FormatCmdLine() = default;
    virtual ~FormatCmdLine() = default;
    FormatCmdLine(const FormatCmdLine&) = delete;
    FormatCmdLine& operator=(const FormatCmdLine&) = delete;

    // Which line types GetNextLine hands back; all off after construction.
    void SetReturnLines(LineType type, bool enabled);

    // Closes any open file, then opens name and starts over at line 0 with an
    // empty variable store. Returns 0, or -1 when the file cannot be found or opened.
    int OpenFileCfg(const std::wstring& name);

    // Reads and processes lines until one of a switched-on type (0), the end of
    // the file (0 with endOfFile true) or a failure (-1). On success line and
    // number are the processed line and its 1-based physical number; after a
    // failing line they are that line's; after a line too long to read, number is
    // that line's and line says that it is too long, with its beginning; after
    // another read failure or at the end of the file they keep the last line read
    // (or what they held on entry).
    int GetNextLine(std::wstring& line, int& number, bool& endOfFile);

    // Reads one physical line (see the class comment for the rules). Returns 0
    // with endOfFile true when nothing was left, -1 when the line is 1000 bytes or
    // longer (text then holds its first 999) or reading fails; after such a failure
    // every further call fails.
    int GetLineFromFile(std::wstring& text, bool& endOfFile);

    // Classifies line; a command line comes back with comments cut and variables
    // substituted, a variable line is evaluated. -1 for a line of no known type,
    // a failing variable line or a command line grown beyond kMaximumTextLength.
    int ProcessLine(std::wstring& line, LineType& type);

    // Cuts the line at the first "//", then at the first "#" (quotes play no
    // part), then substitutes variables. Returns 0, or -1 when the substituted
    // line would exceed kMaximumTextLength (the line keeps its cut form).
    int ProcessCommandLine(std::wstring& line);

    // Evaluates a variable line "NAME OPERATOR VALUE" with the operators "=",
    // ":=", "+=", "-=", "*=", "/=". Returns 0, or -1 leaving the store unchanged.
    int ProcessVariableLine(const std::wstring& line);

    // The variable store in order of creation.
    const std::vector<ScriptVariable>& GetVariables() const { return variables; }

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    // Replaces, for each variable in order, every occurrence of its name that
    // ends the line or is followed by a space or tab. A variable's value is read
    // only when its name occurs, so unused long values cost nothing. Returns -1
    // when the result would exceed kMaximumTextLength (line unchanged).
    int SubstituteVariables(std::wstring& line) const;
    ScriptVariable* FindVariable(const std::wstring& name);
    // Stores value in variable (nullptr: a new variable name), or refuses with
    // -1 when a length limit would be passed.
    int StoreValue(ScriptVariable* variable, const std::wstring& name, std::wstring value);
    bool IsReturned(LineType type) const;

    bool returnCommandLines = false;
    bool returnCommentLines = false;
    bool returnVariableLines = false;
    bool returnBlankLines = false;
    int lineNumber = 0;
    // The stream's read buffer; declared before the stream, which uses it until closed.
    std::unique_ptr<char[]> inputBuffer;
    std::unique_ptr<std::FILE, FileCloser> inputFile;
    std::vector<ScriptVariable> variables;
    size_t storeLength = 0;     // characters of all values in `variables`
    std::wstring nameInitials;  // the distinct first characters of the names
    std::wstring fileName;
    bool readsUtf8 = false;  // else 8-bit text
    // Set by a byte 0x1A: the rest of the file is not read.
    bool endOfFileMarkSeen = false;
    // Set by a failed read: every later read fails the same way.
    bool readFailed = false;
    // Set when the last read failed on a line longer than the limit.
    bool lineTooLong = false;
};
