// Q(): wide text as a QString, for the window's widgets. A pure function; safe
// from any thread.
#pragma once

#include <QString>

#include <string>

inline QString Q(const std::wstring& text) {
    return QString::fromStdWString(text);
}
