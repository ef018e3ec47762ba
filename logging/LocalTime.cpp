/*
 * Takes one reading of the system clock, splits it into local calendar fields and milliseconds,
 * and prints those fields as a stamp for file names.
 */
#include "logging/LocalTime.h"

#include "logging/ComposeMessage.h"

#include <chrono>
#include <ctime>

LocalTime LocalTime::Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto sinceEpoch = now.time_since_epoch();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    LocalTime t;
    // tm counts years from 1900 and months from 0, so 126 and 2 become 2026 and 3.
    t.year = static_cast<unsigned>(parts.tm_year + 1900);
    t.month = static_cast<unsigned>(parts.tm_mon + 1);
    t.day = static_cast<unsigned>(parts.tm_mday);
    t.hour = static_cast<unsigned>(parts.tm_hour);
    t.minute = static_cast<unsigned>(parts.tm_min);
    t.second = static_cast<unsigned>(parts.tm_sec);
    // The remainder keeps the sign of the count, so before 1970 a -250 becomes 750.
    t.millisecond = static_cast<unsigned>(millis < 0 ? millis + 1000 : millis);
    return t;
}

std::wstring LocalTime::FileNameStamp() const {
    return ComposeMessage(L"%u-%02u-%02u_%02u-%02u-%02u", year, month, day, hour, minute, second);
}
