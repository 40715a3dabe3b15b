/*
 * Turns megabyte counts into localized texts. quota picks a pair of template keys and text chooses
 * between them by the size of the last value, converting the values with gigabytes when needed.
 * Filling the template and falling back to English are left to formatLocalized.
 */
#include "App/Data/Models/TrafficText.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <cstdio>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"

namespace nimbra::data {

namespace {

std::optional<std::string> formatDecimal(double value, bool roundDown, std::string_view language) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(std::string(language), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // There is no minimum of fraction digits, so trailing zeros vanish: in English 512 MB gives
    // "0.5" and 2048 MB gives "2". The test uses the unrounded value, so 1023 MB still gets two
    // digits: "0.99" rounded down, "1" rounded half-up.
    const auto precision = value < 1 ? icu::number::Precision::minMaxFraction(0, 2)
                                     : icu::number::Precision::minMaxFraction(0, 1);
    // One status runs through both calls, so a failure in formatDouble is still set when it is
    // checked below.
    const icu::UnicodeString text =
        icu::number::NumberFormatter::withLocale(locale)
            .precision(precision)
            .roundingMode(roundDown ? UNUM_ROUND_DOWN : UNUM_ROUND_HALFUP)
            .formatDouble(value, status)
            .toString(status);
    if (U_FAILURE(status) || text.isEmpty()) {
        return std::nullopt;
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string TrafficText::gigabytes(std::int64_t megabytes, bool roundDown,
                                   std::string_view language) {
    const double value = static_cast<double>(megabytes) / 1024.0;
    if (auto text = formatDecimal(value, roundDown, language)) {
        return std::move(*text);
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string TrafficText::text(std::string_view mbKey, std::string_view gbKey,
                              const std::vector<std::int64_t>& values,
                              const LocalizationProvider& l10n) {
    std::vector<FormatArgument> arguments;
    std::string_view key = mbKey;
    // The last value sets the unit for the whole text, so one sentence does not mix MB and GB.
    if (!values.empty() && values.back() > 1023) {
        key = gbKey;
        const std::string language = l10n.code();
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Values before the last are rounded down, so one just under it does not look equal:
            // 10239 and 10240 MB give "9.9" and "10" in English. These arguments are strings, so a
            // gigabyte template needs "%@" where a megabyte one needs an integer placeholder.
            arguments.emplace_back(gigabytes(values[i], i + 1 < values.size(), language));
        }
    } else {
        arguments.assign(values.begin(), values.end());
    }
    const std::string localized = l10n.string(key);
    if (arguments.empty()) {
        return localized;
    }
    return formatLocalized(localized, l10n.fallbackString(key), arguments);
}

std::string TrafficText::quota(std::int64_t limitMb, bool forTerm,
                               const LocalizationProvider& l10n) {
    return forTerm ? text("plan_perk_traffic_term", "plan_perk_traffic_term_gb", {limitMb}, l10n)
                   : text("plan_perk_traffic_free", "plan_perk_traffic_free_gb", {limitMb}, l10n);
}

}  // namespace nimbra::data
