// SetupWarnings finds what loads from a setup file but will not run as written:
// a "-delay" whose value is not a non-negative whole number, a "%NAME" left in a
// line because no variable had that name, and an event string that will be cut
// or changed to be kept as 8-bit text. It looks at each command line after the
// line has gone into the event table, and at what the table made of it.
//
// Collects the warnings of one load; the owner reads and clears them. One thread
// at a time; keeps no reference between calls.
#pragma once

#include "core/EventProcessor.h"

#include <string>
#include <vector>

struct SetupWarning {
    int lineNumber = 0;
    std::wstring text;
    bool operator==(const SetupWarning&) const = default;
};

class SetupWarnings {
  public:
    // line is the command line as run (comments cut, variables substituted),
    // which the table has just taken without error.
    void CheckCommandLine(int lineNumber, const std::wstring& line, const EventProcessor& table);

    const std::vector<SetupWarning>& All() const { return warnings; }
    void Clear() { warnings.clear(); }

  private:
    void checkLeftVariables(int lineNumber, const std::wstring& line);
    void checkEventString(int lineNumber, const std::wstring& eventString);
    void checkResponse(int lineNumber, const std::wstring& indexWord, const EventProcessor& table);
    void add(int lineNumber, std::wstring text);

    std::vector<SetupWarning> warnings;
};
