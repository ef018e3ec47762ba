/*
 * Runs configuration scripts against the event table and turns the table back into script text.
 * ProcessScript leaves the read-and-execute loop to RunScript, which describes a failing line in a
 * ScriptFailure, and then decides whether that gets a box. WarnAbout checks a command right after
 * it ran and adds to the warnings cleared at the start of the run. Both writing paths share
 * BuildSetupText and SetupEncoding::Encode; they differ in whether the bytes go to an open stream
 * or through AtomicFile.
 */
#include "script/ConfigFileProcessor.h"

#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "logging/MessageBox.h"
#include "script/AtomicFile.h"
#include "script/FormatCmdLine.h"
#include "script/SetupEncoding.h"
#include "text/CaseFold.h"
#include "text/SystemError.h"
#include "text/Utf8.h"

#include <cerrno>
#include <cstring>

namespace {

void LogNotice(const std::wstring& message) {
    LogFile::WriteToLog(LOG_NOTICE, message);
}
void LogError(const std::wstring& message) {
    LogFile::WriteToLog(LOG_ERROR, message);
}

}  // namespace

ConfigFileProcessor::ConfigFileProcessor(EventProcessor& eventTable,
                                         CommandProcessor& commandProcessor)
    : eventTable(eventTable), commandProcessor(commandProcessor) {}

int ConfigFileProcessor::ProcessScript(const std::wstring& fileName, const std::wstring& boxNote) {
    ScriptFailure failure;
    if (RunScript(fileName, failure) == 0) return 0;
    // RunScript has returned by now, so the script file is already closed while the box is shown.
    if (failure.lineNumber >= 0) ShowErrorBox(fileName, failure, boxNote);
    return -1;
}

int ConfigFileProcessor::RunScript(const std::wstring& fileName, ScriptFailure& failure) {
    FormatCmdLine reader;
    // Cleared before the open, so a script that cannot be opened leaves no warnings of the
    // previous one behind.
    warnings.Clear();
    LogNotice(ComposeMessage(
        L"ConfigFileProcessor::ProcessScript() - Started Processing Filename: %s", fileName));
    if (reader.OpenFileCfg(fileName) != 0) {
        failure.lineNumber = -1;
        return -1;
    }
    reader.SetReturnLines(LineType::CommandLine, true);

    int lineNumber = 0;
    std::wstring line;
    bool endOfFile = false;
    int result = reader.GetNextLine(line, lineNumber, endOfFile);
    // The end of the file also gives result 0 but leaves the old line in place, so endOfFile is
    // tested before line is used.
    while (result == 0 && !endOfFile) {
        LogNotice(ComposeMessage(
            L"ConfigFileProcessor::ProcessScript() - Next Ascii Command to Process.  Line Number: "
            L"%i, Command Line: %s, Filename: %s",
            lineNumber, line, fileName));
        // Leaves with result 0, so the script counts as finished and the lines below are not read.
        if (IsBreak(line)) break;
        if (commandProcessor.ProcessCommandString(line) != 0) {
            LogError(ComposeMessage(
                L"ConfigFileProcessor::ProcessScript() - Error, Command String failed to execute.  "
                L"Line Number: %i, Command Line: %s, Filename: %s",
                lineNumber, line, fileName));
            // Sends a failed command down the same path as a failed read; lineNumber and line
            // still hold the command.
            result = -1;
            break;
        }
        WarnAbout(lineNumber, line, fileName);
        result = reader.GetNextLine(line, lineNumber, endOfFile);
    }
    if (result != 0) {
        // A read error before the first line leaves number 0 and an empty command here. That still
        // gets the box, since only a negative number suppresses it.
        failure.lineNumber = lineNumber;
        failure.line = line;
        return -1;
    }
    LogNotice(ComposeMessage(
        L"ConfigFileProcessor::ProcessScript() - Finished Processing Filename: %s", fileName));
    return 0;
}

void ConfigFileProcessor::WarnAbout(int lineNumber, const std::wstring& line,
                                    const std::wstring& fileName) {
    // Only the entries added by this check are logged: with 2 warnings before and 3 after, that is
    // index 2.
    const std::size_t before = warnings.All().size();
    warnings.CheckCommandLine(lineNumber, line, eventTable);
    for (std::size_t i = before; i < warnings.All().size(); ++i) {
        LogFile::WriteToLog(
            LOG_WARNING,
            ComposeMessage(L"ConfigFileProcessor::ProcessScript() - Warning, line %i of %s: %s",
                           lineNumber, fileName, warnings.All()[i].text));
    }
}

bool ConfigFileProcessor::IsBreak(const std::wstring& line) {
    return EqualsIgnoringAsciiCase(line, L"-BREAK");
}

void ConfigFileProcessor::ShowErrorBox(const std::wstring& fileName, const ScriptFailure& failure,
                                       const std::wstring& note) {
    // The note is appended after formatting, so a "%" in it is not taken for a placeholder.
    MessageBox::Show(
        L"Configuration File Error",
        ComposeMessage(L"There was an error processing your configuration file.  See the logfile "
                       L"for details.\r\n\r\nFile: %s\r\nLine Number: %d\r\nCommand: %s\r\n",
                       fileName, failure.lineNumber, failure.line) +
            note,
        MessageBoxIcon::Error);
}

std::wstring ConfigFileProcessor::BuildSetupText(const std::optional<LocalTime>& date) const {
    std::wstring text = L"#Zelvane system setup file\r\n";
    text += ComposeMessage(L"#Generated using Zelvane %s\r\n", std::wstring(kVersion));
    if (date) {
        // The parts are not padded with zeros: 5 March 2031, 07:04:09 is written as 2031-3-5
        // 7:4:9. The leading "#" makes the script reader treat the line as a comment.
        text += ComposeMessage(L"#File Generation Date: %u-%u-%u %u:%u:%u\r\n", date->year,
                               date->month, date->day, date->hour, date->minute, date->second);
    }
    text += L"\r\n#Zelvane Setup\r\n";
    text += eventTable.GetSetupString();
    return text;
}

int ConfigFileProcessor::WriteSetupFile(std::FILE* file) {
    return WriteSetupFile(file, LocalTime::Now());
}

int ConfigFileProcessor::WriteSetupFile(std::FILE* file, const LocalTime& date) {
    const std::string bytes = SetupEncoding::Encode(BuildSetupText(date));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        LogError(ComposeMessage(
            L"ConfigFileProcessor::WriteSetupFile() - Error, unable to write the setup file (%s).",
            FromUtf8(SystemErrorText(errno))));
        return -1;
    }
    return 0;
}

int ConfigFileProcessor::SaveSetupFile(const std::wstring& path) {
    return SaveSetupFile(path, LocalTime::Now());
}

int ConfigFileProcessor::SaveSetupFile(const std::wstring& path, const LocalTime& date) {
    const std::string bytes = SetupEncoding::Encode(BuildSetupText(date));
    AtomicFile::Outcome outcome;
    // The whole text is built and encoded before the target is touched. On failure
    // outcome.targetChanged picks the sentence that tells the user whether the old file is still
    // intact.
    if (AtomicFile::Replace(PathFromWide(path), bytes, outcome) != 0) {
        LogError(ComposeMessage(
            L"ConfigFileProcessor::SaveSetupFile() - Error, unable to save the setup to %s, %s.  "
            L"%s",
            path, outcome.detail,
            std::wstring(outcome.targetChanged ? L"The file may be incomplete."
                                               : L"The previous file was left unchanged.")));
        return -1;
    }
    // Reached only after a successful save, so this warns and the method still returns 0.
    if (outcome.inPlace) {
        LogFile::WriteToLog(
            LOG_WARNING,
            ComposeMessage(L"ConfigFileProcessor::SaveSetupFile() - Warning, the save to %s was "
                           L"not atomic: the file was rewritten in place because %s.",
                           path, outcome.detail));
    }
    return 0;
}
