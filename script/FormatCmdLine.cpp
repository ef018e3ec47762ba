/*
 * Turns the bytes of a script into processed lines. GetLineFromFile cuts one physical line out of
 * the stream and decodes it, ProcessLine classifies it and then rewrites a command or evaluates a
 * variable line, and GetNextLine repeats both until a wanted type, the end or a failure. Variable
 * lines take effect as they are read, even when they are not handed back, so a command sees the
 * values set above it and none set below. OpenFileCfg has to succeed first. A read failure lasts
 * until the next open, while a line that merely fails processing does not stop the next call from
 * reading on.
 */
#include "script/FormatCmdLine.h"

#include "core/ParseCommandString.h"
#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "script/SetupEncoding.h"
#include "script/VariableNumber.h"
#include "text/Latin1.h"
#include "text/Utf8.h"

#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

namespace {

// One physical line holds at most this many bytes (a buffer of 1000 with its NUL).
constexpr size_t kMaximumLineBytes = 999;
// How much of a line too long to read is shown where it is blamed.
constexpr size_t kTooLongLineShown = 60;
constexpr int kEndOfFileMark = 0x1A;
constexpr size_t kReadBufferSize = 64 * 1024;

// Reads without locking the stream for every byte, which relies on one thread at a time using the
// reader.
int ReadByte(std::FILE* file) {
#if defined(_WIN32)
    return _getc_nolock(file);
#else
    return getc_unlocked(file);
#endif
}

// The C library guarantees room for one pushed-back byte, which is all this needs. EOF is not
// pushed back.
int PeekByte(std::FILE* file) {
    const int byte = ReadByte(file);
    if (byte != EOF) std::ungetc(byte, file);
    return byte;
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

void LogError(const std::wstring& message) {
    LogFile::WriteToLog(LOG_ERROR, message);
}

// The first occurrence of name in text at or after from that ends the text or is
// followed by a space or tab; npos when there is none. Occurrences may overlap:
// in "%A%A%A" the name "%A%A" is found at 2, not at 0.
size_t FindWholeName(const std::wstring& text, const std::wstring& name, size_t from) {
    for (size_t found = text.find(name, from); found != std::wstring::npos;
         found = text.find(name, found + 1)) {
        const size_t after = found + name.size();
        // The end of the text is tested first, so text[after] is read only inside it. "%Port" is
        // not found in "%Ports", but it is found in "x%Port", because the character before the
        // name is not looked at.
        if (after == text.size() || IsBlank(text[after])) return found;
    }
    return std::wstring::npos;
}

}  // namespace

void FormatCmdLine::SetReturnLines(LineType type, bool enabled) {
    switch (type) {
        case LineType::CommandLine:
            returnCommandLines = enabled;
            break;
        case LineType::CommentLine:
            returnCommentLines = enabled;
            break;
        case LineType::VariableLine:
            returnVariableLines = enabled;
            break;
        case LineType::BlankLine:
            returnBlankLines = enabled;
            break;
    }
}

bool FormatCmdLine::IsReturned(LineType type) const {
    switch (type) {
        case LineType::CommandLine:
            return returnCommandLines;
        case LineType::CommentLine:
            return returnCommentLines;
        case LineType::VariableLine:
            return returnVariableLines;
        case LineType::BlankLine:
            return returnBlankLines;
    }
    // Reached only for a number outside the enumeration, which counts as not wanted.
    return false;
}

int FormatCmdLine::OpenFileCfg(const std::wstring& name) {
    // The old stream is closed before its buffer is replaced below, since closing may still use
    // that buffer. It also means that after a failed open no file is open and GetNextLine refuses
    // to read.
    inputFile.reset();
    const std::filesystem::path path = PathFromWide(name);
    std::error_code error;
    // With the error_code argument a failure is reported instead of thrown. A path whose status
    // cannot be read is logged like one that does not exist.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        LogError(
            ComposeMessage(L"FormatCmdLine::OpenFileCfg() - Could not find the file %s.", name));
        return -1;
    }
    inputBuffer.reset(new (std::nothrow) char[kReadBufferSize]);
    if (!inputBuffer) {
        LogError(ComposeMessage(
            L"FormatCmdLine::OpenFileCfg() - Error, memory allocation failed, file pointer is "
            L"equall to NULL.  Unable to open filename: %s",
            name));
        return -1;
    }
    // A folder opens for reading on POSIX systems but holds no lines: refuse it
    // here, as an open elsewhere would.
    if (!std::filesystem::is_directory(status)) inputFile.reset(std::fopen(path.c_str(), "rb"));
    if (!inputFile) {
        LogError(ComposeMessage(
            L"FormatCmdLine::OpenFileCfg() - Error, attempt to open filename failed.  filename: %s",
            name));
        return -1;
    }
    // setvbuf is only allowed before any other operation on the stream, so it has to stay ahead of
    // ReadsAsUtf8.
    std::setvbuf(inputFile.get(), inputBuffer.get(), _IOFBF, kReadBufferSize);
    readsUtf8 = SetupEncoding::ReadsAsUtf8(inputFile.get());
    if (readsUtf8) {
        LogFile::WriteToLog(
            LOG_NOTICE,
            ComposeMessage(L"FormatCmdLine::OpenFileCfg() - Reading %s as UTF-8.", name));
    }
    lineNumber = 0;
    // nameInitials and storeLength are derived from variables, so the three are reset together. A
    // storeLength left over would make the store limit strike too early. The SetReturnLines
    // switches are not touched and may be set before or after the open.
    variables.clear();
    nameInitials.clear();
    storeLength = 0;
    endOfFileMarkSeen = false;
    readFailed = false;
    lineTooLong = false;
    fileName = name;
    return 0;
}

int FormatCmdLine::GetNextLine(std::wstring& line, int& number, bool& endOfFile) {
    if (!inputFile) {
        LogError(L"FormatCmdLine::GetNextLine() - Error, a file in not currently opened.");
        return -1;
    }
    endOfFile = false;
    for (;;) {
        std::wstring text;
        if (GetLineFromFile(text, endOfFile) != 0) {
            // The line that could not be read is the one to blame, not the last one read.
            if (lineTooLong) {
                // lineNumber counts only lines that were read, so the failing one is the next:
                // after 4 good lines it is 5.
                number = lineNumber + 1;
                line = ComposeMessage(L"(line too long, over %d bytes) %s...",
                                      static_cast<int>(kMaximumLineBytes),
                                      text.substr(0, kTooLongLineShown));
            }
            return -1;
        }
        // Returns before line and number are assigned, so the caller keeps its last values.
        if (endOfFile) return 0;
        // Comments, blank lines and variable lines count too, so the number matches the one a text
        // editor shows: a command below one comment and one blank line is number 3.
        number = ++lineNumber;
        LogFile::WriteToLog(
            LOG_NOTICE,
            ComposeMessage(L"FormatCmdLine::GetNextLine() - Processing line number: %i", number));
        LogFile::WriteToLog(
            LOG_NOTICE,
            ComposeMessage(L"FormatCmdLine::GetNextLine() - Processing line: %s", text));
        LineType type = LineType::BlankLine;
        const int result = ProcessLine(text, type);
        // Handed over before the result is tested, so a caller can report the line that failed.
        line = std::move(text);
        if (result != 0) return -1;
        // A line of an unwanted type has had its effect by now, and the loop goes on to the next
        // one.
        if (IsReturned(type)) return 0;
    }
}

int FormatCmdLine::GetLineFromFile(std::wstring& text, bool& endOfFile) {
    endOfFile = false;
    std::FILE* file = inputFile.get();
    if (!file || readFailed) {
        readFailed = true;
        // Cleared so that GetNextLine blames the long line once; further calls fail without
        // changing the caller's line and number.
        lineTooLong = false;
        LogError(L"FormatCmdLine::GetLineFromFile() - Error, unable to get next line from file.");
        return -1;
    }
    std::string bytes;
    bool lineEnded = false;
    while (!lineEnded && !endOfFileMarkSeen) {
        const int byte = ReadByte(file);
        if (byte == EOF) break;
        if (byte == kEndOfFileMark) {
            // Text before the mark still forms a last line: "abc" and then the mark gives "abc",
            // and the call after that reports the end.
            endOfFileMarkSeen = true;
        } else if (byte == '\n') {
            lineEnded = true;
        } else if (byte == '\r' && PeekByte(file) == '\n') {
            ReadByte(file);
            lineEnded = true;
        } else if (bytes.size() == kMaximumLineBytes) {
            // The rest of the line is not read: it must not pass for a line of its own.
            readFailed = true;
            lineTooLong = true;
        } else {
            bytes.push_back(static_cast<char>(byte));
        }
        if (readFailed) break;
    }
    if (lineTooLong) {
        text = readsUtf8 ? FromUtf8(bytes) : FromLatin1(bytes);
        LogError(
            ComposeMessage(L"FormatCmdLine::GetLineFromFile() - Error, line %d is too long; "
                           L"a line holds at most %d bytes.",
                           lineNumber + 1, static_cast<int>(kMaximumLineBytes)));
        return -1;
    }
    // ReadByte gives EOF both at the end and on an error; ferror tells them apart. The part of a
    // line read before an error is dropped.
    if (readFailed || std::ferror(file)) {
        readFailed = true;
        LogError(L"FormatCmdLine::GetLineFromFile() - Error, unable to get next line from file.");
        return -1;
    }
    // Only a read that found neither text nor a line end is the end of the file. An empty line has
    // lineEnded set, and a last line without a line end has bytes, so both are returned as lines.
    if (!lineEnded && bytes.empty()) {
        LogFile::WriteToLog(
            LOG_NOTICE,
            L"FormatCmdLine::GetLineFromFile() - The end of the file has been reached.");
        endOfFile = true;
        return 0;
    }
    // Bytes behind a zero byte were read and counted toward the limit but are dropped here.
    const std::string_view lineText(
        bytes.data(), bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
    text = readsUtf8 ? FromUtf8(lineText) : FromLatin1(lineText);
    return 0;
}

int FormatCmdLine::ProcessLine(std::wstring& line, LineType& type) {
    type = LineType::BlankLine;
    const size_t first = line.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return 0;
    switch (line[first]) {
        case L'-':
            type = LineType::CommandLine;
            return ProcessCommandLine(line);
        case L'%':
            type = LineType::VariableLine;
            return ProcessVariableLine(line);
        case L'#':
            type = LineType::CommentLine;
            return 0;
        case L'/':
            // A single "/" is no comment and ends in the syntax error below.
            if (first + 1 < line.size() && line[first + 1] == L'/') {
                type = LineType::CommentLine;
                return 0;
            }
            break;
        default:
            break;
    }
    LogError(
        L"FormatCmdLine::ProcessLine() - Error, Invalid Syntax, unable to determine what type of "
        L"line to process.");
    return -1;
}

int FormatCmdLine::ProcessCommandLine(std::wstring& line) {
    // Comments are cut before variables are substituted, so a "#" or "//" inside a variable's
    // value survives. Quotes do not protect: -Run "a#b" // c becomes -Run "a.
    const size_t slashes = line.find(L"//");
    if (slashes != std::wstring::npos) line.erase(slashes);
    const size_t hash = line.find(L'#');
    if (hash != std::wstring::npos) line.erase(hash);
    return SubstituteVariables(line);
}

int FormatCmdLine::SubstituteVariables(std::wstring& line) const {
    // A line holding none of the names' first characters (in scripts always
    // "%") names no variable.
    if (line.find_first_of(nameInitials) == std::wstring::npos) return 0;
    // All work is done on a copy, so line is still unchanged when the length limit refuses the
    // result.
    std::wstring result = line;
    // The result of one variable is searched for the next, so creation order matters. With "%A"
    // holding x%B and "%B", created later, holding 1, the line "-Go %A" becomes "-Go x%B" and then
    // "-Go x1". Had "%B" been created first, it would stay at "-Go x%B".
    for (const ScriptVariable& variable : variables) {
        const std::wstring& name = variable.name;
        size_t found = FindWholeName(result, name, 0);
        // The value is looked at only once its name is found: it may be long.
        if (found == std::wstring::npos) continue;
        // Quotes keep a value with a space together as one argument; they count toward the length.
        const bool quoted = variable.value.find(L' ') != std::wstring::npos;
        const std::wstring replacement = quoted ? L"\"" + variable.value + L"\"" : variable.value;
        // The line is rebuilt from the left: an inserted value is never searched
        // again in this pass, so a value holding its own name cannot recur.
        std::wstring rebuilt;
        size_t copied = 0;
        do {
            rebuilt.append(result, copied, found - copied);
            rebuilt += replacement;
            copied = found + name.size();
            // Checked after each replacement, as the text built so far plus the rest not yet
            // copied, so growth stops early. With "-Go %A %A" and the value xyz this is 7 + 3 = 10
            // after the first and 11 + 0 = 11 after the second.
            if (rebuilt.size() + (result.size() - copied) > kMaximumTextLength) {
                LogError(ComposeMessage(
                    L"FormatCmdLine::ProcessCommandLine() - Error, the command line would exceed "
                    L"%d characters after variable substitution.",
                    static_cast<int>(kMaximumTextLength)));
                return -1;
            }
            found = FindWholeName(result, name, copied);
        } while (found != std::wstring::npos);
        rebuilt.append(result, copied, std::wstring::npos);
        result = std::move(rebuilt);
    }
    line = std::move(result);
    return 0;
}

// The pointer leads into the vector and is valid only until a variable is added, as push_back may
// move the elements. Names are compared exactly, letter case included.
ScriptVariable* FormatCmdLine::FindVariable(const std::wstring& name) {
    for (ScriptVariable& variable : variables) {
        if (variable.name == name) return &variable;
    }
    return nullptr;
}

int FormatCmdLine::ProcessVariableLine(const std::wstring& line) {
    std::vector<std::wstring> arguments;
    if (ParseCommandString(line, arguments, L"FormatCmdLine") != 0) return -1;
    // Words after the third are not looked at.
    if (arguments.size() < 3) {
        LogError(ComposeMessage(
            L"FormatCmdLine::ProcessVariableLine() - Error, Invalid number of arguments, unable to "
            L"process variable substitution line.  A variable substitution line must contain a "
            L"variable, operator and a value.  commandLine: %s",
            line));
        return -1;
    }
    const std::wstring& name = arguments[0];
    const std::wstring& op = arguments[1];
    std::wstring value = arguments[2];
    if (name.empty() || op.empty() || value.empty()) {
        LogError(
            L"FormatCmdLine::ProcessVariableLine() - Error, Invalid Syntax for variable operation, "
            L"not all parameters present.");
        return -1;
    }
    // Settling the operator here lets the last branch of the arithmetic below stand for "/="
    // alone.
    if (op != L"=" && op != L":=" && op != L"+=" && op != L"-=" && op != L"*=" && op != L"/=") {
        LogError(ComposeMessage(
            L"FormatCmdLine::ProcessVariableLine() - Error, Invalid Syntax for variable operation, "
            L"unknown operator (%s).",
            op));
        return -1;
    }
    ScriptVariable* variable = FindVariable(name);
    // A stored value never begins with "%", so this resolves in one step.
    while (!value.empty() && value.front() == L'%') {
        // The whole value is looked up as a name. A "%" further inside, as in x%A, is stored as it
        // stands.
        const ScriptVariable* referenced = FindVariable(value);
        if (!referenced) {
            LogError(ComposeMessage(
                L"FormatCmdLine::ProcessVariableLine() - Error, Invalid Syntax, Macro substitution "
                L"value not found, value = %s",
                value));
            return -1;
        }
        // This takes a copy: after "%B = %A", changing "%A" leaves "%B" as it was.
        value = referenced->value;
    }
    // "=" is the only operator that may create a variable, so it is handled before the test for a
    // missing one.
    if (op == L"=") return StoreValue(variable, name, std::move(value));
    if (!variable) {
        LogError(
            L"FormatCmdLine::ProcessVariableLine() - Error, Invalid Syntax, Attempting to modify a "
            L"variable that does not exist.");
        return -1;
    }
    // Appends text even when both sides are numbers: 1 and 2 give 12. The result starts with the
    // old value, so it still does not begin with "%".
    if (op == L":=") return StoreValue(variable, name, variable->value + value);
    // A float holds about seven digits: adding 1 to 16777216 gives 16777216 again.
    const float stored = ReadVariableNumber(variable->value);
    const float operand = ReadVariableNumber(value);
    float result = 0.0f;
    if (op == L"+=") {
        result = stored + operand;
    } else if (op == L"-=") {
        result = stored - operand;
    } else if (op == L"*=") {
        result = stored * operand;
    } else {
        result = stored / operand;  // a zero divisor gives inf, -inf or nan
    }
    return StoreValue(variable, name, FormatVariableNumber(result));
}

int FormatCmdLine::StoreValue(ScriptVariable* variable, const std::wstring& name,
                              std::wstring value) {
    const size_t oldLength = variable ? variable->value.size() : 0;
    if (value.size() > kMaximumTextLength) {
        LogError(ComposeMessage(
            L"FormatCmdLine::ProcessVariableLine() - Error, the value of variable %s would "
            L"exceed %d characters.",
            name, static_cast<int>(kMaximumTextLength)));
        return -1;
    }
    // The replaced value no longer counts: in a store of 100 characters, changing a value from 30
    // to 50 gives 120. storeLength includes oldLength, so the subtraction cannot wrap below zero.
    // Both limits are tested before anything changes, which leaves the store intact on refusal.
    if (storeLength - oldLength + value.size() > kMaximumStoreLength) {
        LogError(ComposeMessage(
            L"FormatCmdLine::ProcessVariableLine() - Error, the variables of this script would "
            L"exceed %d characters in all.",
            static_cast<int>(kMaximumStoreLength)));
        return -1;
    }
    storeLength = storeLength - oldLength + value.size();
    if (variable) {
        variable->value = std::move(value);
    } else {
        // Appending at the end keeps the creation order that substitution follows.
        variables.push_back({name, std::move(value)});
        // One entry per distinct first character is enough for the quick test in
        // SubstituteVariables. The name is not empty here, since ProcessVariableLine refuses that.
        if (nameInitials.find(name.front()) == std::wstring::npos) nameInitials += name.front();
    }
    return 0;
}
