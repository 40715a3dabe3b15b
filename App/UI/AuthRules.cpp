/*
 * Decides, without keeping state of its own, how sign-in input is checked and where a new user
 * registers. Text is handled as Unicode through ICU for the e-mail rules and byte by byte for URL
 * encoding. A country's site name is mapped to a region code and then to a catalogue site, with
 * fixed "ru" and "eu" answers when that finds nothing. The profile given to the start address
 * decides whether the country is sent along.
 */
#include "App/UI/AuthRules.hpp"

#include <memory>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "App/Data/Countries/SiteCountries.hpp"
#include "App/Data/Models/SiteCatalogRules.hpp"

namespace nimbra::app {

namespace {

constexpr std::string_view russianFederation = "Russian Federation";

bool trimmedAway(UChar32 c) {
    // The separator category includes the no-break and ideographic spaces. Tab and line breaks are
    // control characters, so tab is named separately and line breaks are kept.
    return c == U'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace

std::string AuthRules::trimEmail(std::string_view text) {
    const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Both bounds count UTF-16 units but move by whole code points, so a surrogate pair is not
    // split. Text made only of spaces ends with begin equal to end and gives an empty string.
    int32_t begin = 0;
    int32_t end = whole.length();
    while (begin < end && trimmedAway(whole.char32At(begin))) begin = whole.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t previous = whole.moveIndex32(end, -1);
        if (!trimmedAway(whole.char32At(previous))) break;
        end = previous;
    }
    std::string out;
    whole.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

bool AuthRules::emailPasses(std::string_view trimmed) {
    // Compiled once; matching makes its own matcher, so any thread may ask.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse{};
        std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
            icu::UnicodeString(u"^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"), 0, parse, status));
        // A pattern that failed to compile is kept as null, and every address is then refused.
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    if (!pattern) return false;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    // The whole input: `$` alone would also stop before a final line break.
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

std::string AuthRules::fieldErrorKey(std::string_view code) {
    if (code == "email_required") return "login_email_invalid";
    if (code == "email_not_found") return "err_email_not_found";
    // Other codes simply get the prefix: "rate_limited" becomes "err_rate_limited".
    return "err_" + std::string(code);
}

bool AuthRules::fieldHasError(std::string_view code) {
    return code == "email_required" || code == "email_not_found";
}

std::string AuthRules::initialCountry(std::string_view region, std::string_view firstLanguage) {
    if (region == "RU") return std::string(russianFederation);
    if (region.empty()) {
        // The language counts only when the region is empty: "ru-RU" gives the Russian name then,
        // but with region "DE" it is not looked at.
        return firstLanguage.substr(0, 2) == "ru" ? std::string(russianFederation) : std::string();
    }
    return data::SiteCountries::valueForRegionCode(region).value_or("");
}

std::string AuthRules::percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char raw : text) {
        // Bytes from 0x80 up may be negative as plain char, and the shift below would then index
        // outside the hex table.
        const auto c = static_cast<unsigned char>(raw);
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (kept) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: the UTF-8 bytes C3 A9 of "é" become "%C3%A9", and a space becomes
            // "%20".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string AuthRules::registrationSite(std::string_view country,
                                        const data::SitesCatalog& catalog) {
    const auto& codes = data::SiteCountries::codeByValue();
    if (const auto code = codes.find(country); code != codes.end()) {
        if (const auto site = data::SiteCatalogRules::siteForCountry(code->second, catalog))
            return site->id;
    }
    // Reached when the country has no known code and also when no catalogue site serves that code.
    return country == russianFederation ? "ru" : "eu";
}

std::string AuthRules::siteProfile(std::string_view site,
                                   const std::optional<data::CatalogSite>& found) {
    // Tested first, so a built-in site keeps its own name whatever the catalogue entry says.
    if (data::SiteCatalogRules::isBuiltin(site)) return std::string(site);
    return found && found->profile == "ru" ? "ru" : "eu";
}

std::string AuthRules::registrationStartAddress(std::string_view configuredBase,
                                                std::string_view authorizeAddress,
                                                std::string_view country,
                                                std::string_view profile) {
    std::string address(configuredBase);
    address += "/auth/success?embed=1&register=1&oauth_url=";
    // The address has to be encoded because an "&" of its own would otherwise end the oauth_url
    // value and start a new parameter.
    address += percentEncode(authorizeAddress);
    if (profile == "eu" && !country.empty()) address += "&country=" + percentEncode(country);
    return address;
}

}  // namespace nimbra::app
