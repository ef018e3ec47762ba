/*
 * Turns one line of script text into a call on the event table. ProcessCommandString splits the
 * line into the shared member arguments, finds the row whose name matches the first word and calls
 * its handler through a member pointer. The handler checks the words and passes them to
 * eventTable, whose result goes back to the caller unchanged. Handlers take their input from
 * arguments alone, so they may run only after a successful split.
 */
#include "script/CommandProcessor.h"

#include "core/NumericText.h"
#include "core/ParseCommandString.h"
#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "text/CaseFold.h"
#include "text/Latin1.h"

CommandProcessor::CommandProcessor(EventProcessor& eventTable)
    : eventTable(eventTable),
      commands{{L"-AddEvent", &CommandProcessor::AddEvent},
               {L"-AddEventResponse", &CommandProcessor::AddEventResponse}} {}

bool CommandProcessor::NamesEqual(const std::wstring& word, const std::wstring& name) {
    return EqualsIgnoringAsciiCase(word, name);
}

int CommandProcessor::ProcessCommandString(const std::wstring& commandLine) {
    if (commandLine.empty()) return -1;
    if (ParseCommandString(commandLine, arguments, L"CommandProcessor") != 0) return -1;
    // A line can be split without error and still give no words; the lookup below reads
    // arguments[0] and needs at least one.
    if (arguments.empty()) {
        LogFile::WriteToLog(LOG_ERROR,
                            L"CommandProcessor::ProcessCommandString() - Error processing command "
                            L"string, parsed argument list came back empty");
        return -1;
    }
    for (const CommandEntry& command : commands) {
        if (NamesEqual(arguments[0], command.name)) return (this->*command.handler)();
    }
    LogFile::WriteToLog(
        LOG_ERROR,
        ComposeMessage(L"CommandProcessor::ProcessCommandString() - Invalid Command Line Syntax, "
                       L"Unrecognized Command: %s",
                       arguments[0]));
    return -1;
}

int CommandProcessor::AddEvent() {
    // The count includes the command word itself: 4 means -AddEvent and its three arguments, which
    // is why the message subtracts 1.
    if (arguments.size() != 4) {
        LogFile::WriteToLog(
            LOG_ERROR,
            ComposeMessage(L"CommandProcessor::AddEvent() - The %s command expects 3 arguments.  "
                           L"There were %d specifed.  ",
                           std::wstring(L"-AddEvent"), static_cast<int>(arguments.size()) - 1));
        return -1;
    }
    // An event string keeps 8-bit text, as an event record does: a character
    // beyond U+00FF (from a UTF-8 file) becomes '?' as it does on the wire.
    return eventTable.AddEvent(ReplaceBeyondLatin1(arguments[1]), arguments[2], arguments[3]);
}

int CommandProcessor::AddEventResponse() {
    if (arguments.size() < 3) {
        LogFile::WriteToLog(
            LOG_ERROR,
            ComposeMessage(
                L"CommandProcessor::AddEventResponse() - The %s command expects at least "
                L"3 arguments.  There were %d specifed.  ",
                std::wstring(L"-AddEventResponse"), static_cast<int>(arguments.size()) - 1));
        return -1;
    }
    // Checked before ReadInteger so that a word that is no number is reported here and never
    // reaches the table as an index.
    if (!IsNumeric(arguments[1])) {
        LogFile::WriteToLog(
            LOG_ERROR,
            ComposeMessage(L"CommandProcessor::AddEventResponse() - Error, invalid argument "
                           L"received. Argument 2 (list index: %s) is not a numeric value.",
                           arguments[1]));
        return -1;
    }
    const int eventIndex = ReadInteger(arguments[1]);
    // The first word goes in as it is; a later word with a blank is quoted again so
    // that it stays one word when the response is split to run.
    std::wstring response = arguments[2] + L" ";
    // Starts at 3 because words 0 to 2 are the command, the index and the response's first word.
    // For the words -AddEventResponse, 0, -Run, a b, c the response becomes -Run "a b" c, with one
    // blank left at the end.
    for (size_t i = 3; i < arguments.size(); ++i) {
        if (arguments[i].find(L' ') != std::wstring::npos) {
            response += L"\"" + arguments[i] + L"\" ";
        } else {
            response += arguments[i] + L" ";
        }
    }
    return eventTable.AddResponse(eventIndex, response);
}
