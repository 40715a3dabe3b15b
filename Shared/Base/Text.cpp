/*
 * Trims, lowercases, flattens and timestamps text without using the locale. The functions share no
 * state; trim returns a view, so its result must not outlive the text passed in, while the others
 * return new strings.
 */
#include "Shared/Base/Text.hpp"

#include <cstdio>
#include <ctime>

namespace nimbra::text {

std::string_view trim(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string utcTimestamp(std::chrono::system_clock::time_point when, UtcPrecision precision) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(when).time_since_epoch().count();
    auto seconds = static_cast<std::time_t>(millis / 1000);
    auto fraction = static_cast<int>(millis % 1000);
    // Division rounds towards zero, so a moment before 1970 can leave a negative rest. For -1 ms
    // it gives 0 s and -1; the correction makes that -1 s and 999, printed as 1969-12-31
    // 23:59:59.999.
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[64];
    if (precision == UtcPrecision::milliseconds)
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, fraction);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Compared as unsigned, since with a signed char the bytes of UTF-8 letters would be
        // negative and count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return out;
}

}  // namespace nimbra::text
