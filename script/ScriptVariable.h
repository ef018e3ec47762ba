// ScriptVariable is one text variable of a configuration script: its name as
// written (leading "%" included, no space or tab) and its value (never empty,
// never beginning with "%"). A plain value type owned by the script reader's
// variable store; one thread at a time, like the reader.
#pragma once

#include <string>

struct ScriptVariable {
    std::wstring name;
    std::wstring value;
};
