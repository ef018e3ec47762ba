// CommandEntry is one row of the command interpreter's table: a command name and
// the CommandProcessor operation that runs it. The handler takes no parameters (it
// reads the interpreter's current words) and returns 0 or -1. A plain value type,
// built once by the interpreter's constructor and never changed.
#pragma once

#include <string>

class CommandProcessor;

struct CommandEntry {
    using Handler = int (CommandProcessor::*)();

    std::wstring name;
    Handler handler = nullptr;
};
