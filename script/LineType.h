// LineType is the kind of one physical line of a configuration script, as the
// script reader (FormatCmdLine) classifies it by its first character that is
// neither space nor tab. A plain value type; the numbers are part of the contract.
#pragma once

enum class LineType {
    CommandLine = 100,   // "-": a command for the interpreter
    CommentLine = 101,   // "#" or "//": ignored
    VariableLine = 102,  // "%": defines or changes a script variable
    BlankLine = 103,     // empty, or spaces and tabs only
};
