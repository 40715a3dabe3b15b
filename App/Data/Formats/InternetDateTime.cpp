/*
 * Turns internet date-time text into a UTC instant with nanoseconds, or into nothing when a
 * character is out of place. The parser walks one position through the text: digits() and expect()
 * move it only when they match, so optional parts can be tried in turn, and it must stop exactly
 * at the end of the text.
 */
#include "App/Data/Formats/InternetDateTime.hpp"

#include <string>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
    if (pos + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

std::optional<Instant> parseInternetDateTime(std::string_view text) {
    using namespace std::chrono;
    std::size_t pos = 0;
    const auto y = digits(text, pos, 4);
    if (!y || !expect(text, pos, '-')) return std::nullopt;
    const auto mo = digits(text, pos, 2);
    if (!mo || !expect(text, pos, '-')) return std::nullopt;
    const auto d = digits(text, pos, 2);
    if (!d || !expect(text, pos, 'T')) return std::nullopt;
    const auto h = digits(text, pos, 2);
    if (!h || !expect(text, pos, ':')) return std::nullopt;
    const auto mi = digits(text, pos, 2);
    if (!mi || !expect(text, pos, ':')) return std::nullopt;
    const auto s = digits(text, pos, 2);
    if (!s) return std::nullopt;

    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    // The date is checked against the calendar, so February 30 fails, and a leap second written as
    // 60 fails as well.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) {
        return std::nullopt;
    }

    nanoseconds fraction{0};
    if (expect(text, pos, '.')) {
        const std::size_t start = pos;
        // The first digit counts for 100 ms and each later one for a tenth of the one before:
        // ".25" gives 200 ms plus 50 ms. After nine digits the scale is 0.
        long long scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += nanoseconds{(text[pos] - '0') * scale};
            scale /= 10;  // digits past nanoseconds are dropped
            ++pos;
        }
        // A point must be followed by at least one digit.
        if (pos == start) return std::nullopt;
    }

    minutes offset{0};
    if (!expect(text, pos, 'Z')) {
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
        const bool negative = text[pos] == '-';
        ++pos;
        const auto oh = digits(text, pos, 2);
        if (!oh || !expect(text, pos, ':')) return std::nullopt;
        const auto om = digits(text, pos, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = hours{*oh} + minutes{*om};
        // The sign covers hours and minutes together: "-05:30" is minus 330 minutes.
        if (negative) offset = -offset;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    // Local time minus its offset is UTC: 12:00:00 at "+02:00" becomes 10:00:00.
    return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} + fraction - offset;
}

std::optional<Instant> decodeInstant(const Json& object, std::string_view key) {
    const auto text = decodeAbsentWhenMalformed<std::string>(object, key);
    return text ? parseInternetDateTime(*text) : std::nullopt;
}

}  // namespace nimbra::data
