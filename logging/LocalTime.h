// A reading of the local wall-clock time, split into the fields that log lines,
// file names and setup files print. Value type; Now() is safe from any thread.
#pragma once

#include <string>

struct LocalTime {
    unsigned year = 0;
    unsigned month = 0;  // 1..12
    unsigned day = 0;    // 1..31
    unsigned hour = 0;   // 0..23
    unsigned minute = 0;
    unsigned second = 0;
    unsigned millisecond = 0;

    static LocalTime Now();

    // "2026-03-01_14-05-09": the date and time in the names of log and setup files.
    std::wstring FileNameStamp() const;
};
