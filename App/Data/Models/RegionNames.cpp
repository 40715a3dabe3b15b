/*
 * Looks up a region's display name in the ICU locale data and reports a malformed code, a bad
 * language tag or an unknown region as an absent value.
 */
#include "App/Data/Models/RegionNames.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace nimbra::data {

namespace {
// Lower case is refused: "DE" passes, "de" does not, so callers upper-case the code first.
bool isRegionCode(std::string_view code) {
    if (code.size() != 2) {
        return false;
    }
    for (const char c : code) {
        if (c < 'A' || c > 'Z') {
            return false;
        }
    }
    return true;
}
}  // namespace

std::optional<std::string> regionName(std::string_view code, std::string_view language) {
    if (!isRegionCode(code)) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale display = icu::Locale::forLanguageTag(std::string(language), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // The empty language leaves a locale that carries just the region, which is the part
    // getDisplayCountry reads.
    const icu::Locale region("", std::string(code).c_str());
    icu::UnicodeString name;
    region.getDisplayCountry(display, name);
    std::string text;
    name.toUTF8String(text);
    // Without data for the code the locale data echoes the code back.
    if (text.empty() || text == code) {
        return std::nullopt;
    }
    return text;
}

}  // namespace nimbra::data
