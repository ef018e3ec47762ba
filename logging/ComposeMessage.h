// Fills a printf-style wide pattern ("%s", "%d", "%u", "%i", "%llu") with its
// arguments. Strings are passed as std::wstring. Independent of the process locale.
// A pattern that does not fit its arguments yields the bare pattern rather than
// throwing, so a reporting mistake can never take down the caller.
// Safe from any thread; keeps no state.
#pragma once

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <string>

template <typename... Args>
std::wstring ComposeMessage(const wchar_t* pattern, const Args&... args) {
    try {
        return fmt::sprintf(pattern, args...);
    } catch (...) {
        return pattern;
    }
}
