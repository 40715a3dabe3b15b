/*
 * Turns amounts and moments into text for display. Amounts go through a locale-independent
 * formatter and then get their sign; backend dates are parsed, shifted by the zone's offset and
 * printed as numbers. Only dateTime leaves the layout to ICU and a locale.
 */
#include "App/Data/Models/DisplayText.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "App/Data/Formats/InternetDateTime.hpp"

namespace nimbra::data {

namespace {

// Fixed notation without the C locale's separator: the application runs under the user's
// locale once Qt has set it.
std::string fixed(double value, int precision) {
    // The largest double has 309 digits before the point, so with a sign, the point and two
    // decimals it still fits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc{}) {
        return {};
    }
    return std::string(buffer, result.ptr);
}

std::string formatDate(const Instant& instant, const icu::TimeZone& zone) {
    using namespace std::chrono;
    const auto millis = time_point_cast<milliseconds>(instant);
    UErrorCode status = U_ZERO_ERROR;
    int32_t rawOffset = 0;
    int32_t dstOffset = 0;
    // The false argument says that the time is UTC rather than local wall time.
    zone.getOffset(static_cast<UDate>(millis.time_since_epoch().count()), false, rawOffset,
                   dstOffset, status);
    if (U_FAILURE(status)) {
        rawOffset = 0;
        dstOffset = 0;
    }
    // Adding the offsets first lets the calendar split below see local days: 22:30 UTC on 30 April
    // at +3 hours becomes 01:30 on 1 May, printed with day 01.
    const auto local = millis + milliseconds(rawOffset) + milliseconds(dstOffset);
    // Rounding down keeps moments before 1970 on their own day; one hour before the epoch is
    // 31.12.1969, not 01.01.1970.
    const year_month_day date{floor<days>(local)};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
    return buffer;
}

std::string shortDateIn(const std::optional<std::string>& text, const icu::TimeZone& zone) {
    if (!text) {
        return "\u2014";
    }
    const auto instant = parseInternetDateTime(*text);
    if (!instant) {
        return *text;
    }
    return formatDate(*instant, zone);
}

}  // namespace

std::string money(double amount, std::string_view currency) {
    // The test looks at the unrounded amount: 12.0 gives "12", 12.5 gives "12.50", and 12.999
    // rounds to "13.00" with its decimals kept.
    const std::string number = fixed(amount, amount == std::floor(amount) ? 0 : 2);
    if (currency == "RUB") {
        return number + " \u20bd";
    }
    if (currency == "USD") {
        return "$" + number;
    }
    if (currency == "EUR") {
        return "\u20ac" + number;
    }
    return std::string(currency) + number;
}

std::string shortDate(const std::optional<std::string>& text) {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    return shortDateIn(text, *zone);
}

std::string shortDate(const std::optional<std::string>& text, std::string_view zoneId) {
    const std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(zoneId.data(), static_cast<int32_t>(zoneId.size())))));
    return shortDateIn(text, *zone);
}

std::string dateTime(const std::optional<Instant>& when, std::string_view locale) {
    if (!when) {
        return {};
    }
    // The view need not end in a null character, which icu::Locale requires, hence the temporary
    // string.
    const icu::Locale chosen =
        locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kShort, icu::DateFormat::kShort, chosen));
    if (!format) {
        return {};
    }
    const auto millis = std::chrono::time_point_cast<std::chrono::milliseconds>(*when);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis.time_since_epoch().count()), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace nimbra::data
