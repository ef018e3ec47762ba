// The numeric-text test and the integer reading shared by the event table, the
// command interpreter and the response worker. Pure functions; safe from any thread.
#pragma once

#include <string>

// True when value is non-empty and every character passes: digits anywhere, '-'
// or '+' only first, '.' once. So "+", "-", "." and "12.5" pass; "1e3" and " 5" fail.
bool IsNumeric(const std::wstring& value);

// Reads an optional sign and the decimal digits up to the first other character
// (a lone sign or point reads as 0); beyond the signed 32-bit range the nearest
// limit. Leading white space is skipped, as the C library's reading does.
int ReadInteger(const std::wstring& value);
