#pragma once

// Small text helpers shared by the daemon and the application. Plain C++: Qt callers convert at
// their edge.

#include <chrono>
#include <string>
#include <string_view>

namespace nimbra::text {

// White space as `trim` removes it by default: spaces, tabs and line breaks.
inline constexpr std::string_view whiteSpace = " \t\n\r\f\v";

// The text without any of `blanks` at either end (a view into `text`).
std::string_view trim(std::string_view text, std::string_view blanks = whiteSpace);

// The text with ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string asciiLower(std::string_view text);

// Outside text fit for one log line: control characters (line breaks included) become "?".
std::string oneLine(std::string_view text);

enum class UtcPrecision { seconds, milliseconds };

// "yyyy-MM-dd HH:mm:ss.SSS 'UTC'" (or without ".SSS" for seconds) of a moment; moments before
// 1970 round down to the millisecond like any other.
std::string utcTimestamp(std::chrono::system_clock::time_point when,
                         UtcPrecision precision = UtcPrecision::milliseconds);

}  // namespace nimbra::text
