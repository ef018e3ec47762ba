// The numeric side of script variables: reading a value as a number the way the
// C library's wide-text-to-double conversion does, and formatting a result for
// storage. Both are independent of the process locale (the window sets the
// user's locale at start-up, and "1,5" must not become a number there).
// Pure functions; safe from any thread.
#pragma once

#include <string>

// Skips leading white space (space, tab, line feed, vertical tab, form feed,
// carriage return) and reads the longest beginning that forms a number: an
// optional sign, then decimal digits with an optional point and exponent, a
// hexadecimal "0x" number, "inf", "infinity" or "nan". Text without such a
// beginning reads as 0. The result is rounded to the nearest single-precision value.
float ReadVariableNumber(const std::wstring& text);

// Formats value with "%.2f" and removes every ".00", so 15.00 becomes "15" and
// 7.5 becomes "7.50". Infinite and not-a-number results read "inf", "-inf", "nan".
std::wstring FormatVariableNumber(float value);
