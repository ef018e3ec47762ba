// Severity levels of log lines. A level is a plain int so that any value can be
// passed; values outside LOG_FATAL..LOG_DEBUG are written with the UNKNOWN tag.
#pragma once

constexpr int LOG_FATAL = 0;
constexpr int LOG_ERROR = 1;
constexpr int LOG_WARNING = 2;
constexpr int LOG_NOTICE = 3;
constexpr int LOG_DATA = 4;
constexpr int LOG_DEBUG = 5;
