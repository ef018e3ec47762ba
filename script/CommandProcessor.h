// CommandProcessor interprets one command line of a configuration script: it
// splits the line into words, looks the first word up in its command table
// ("-AddEvent", "-AddEventResponse"; the letters A to Z in any case) and runs the
// command against the event table.
//
// One instance lives for the whole program and refers to the event table, which
// must outlive it. Used on the user-interface thread only, one command at a time
// (the words of the current line are kept in the instance). Every failure returns
// -1 after one ERROR line in the log (an empty command line fails silently).
#pragma once

#include "core/EventProcessor.h"
#include "script/CommandEntry.h"

#include <string>
#include <vector>

class CommandProcessor {
  public:
    explicit CommandProcessor(EventProcessor& eventTable);
    virtual ~CommandProcessor() = default;
    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    // Interprets one command line; returns the command's result, or -1.
    int ProcessCommandString(const std::wstring& commandLine);

  private:
    // The command handlers; they read the words in `arguments`.
    int AddEvent();
    int AddEventResponse();

    static bool NamesEqual(const std::wstring& word, const std::wstring& name);

    EventProcessor& eventTable;
    std::vector<CommandEntry> commands;
    std::vector<std::wstring> arguments;
};
