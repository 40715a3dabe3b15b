#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/CatalogSite.hpp"

namespace nimbra::app {

// The sign-in screen's pure rules: the e-mail check, the texts of its error codes, the first
// country of the register form and the registration start address.
class AuthRules {
public:
    // Without Unicode space separators and tabs at either end; line breaks stay.
    static std::string trimEmail(std::string_view text);
    // One "@" with something before it, and a dot with something on each side after it; no
    // white space anywhere.
    static bool emailPasses(std::string_view trimmed);

    // The localization key of the text under the e-mail field for an error code.
    static std::string fieldErrorKey(std::string_view code);
    // The code concerns the address itself (the field gets the error border).
    static bool fieldHasError(std::string_view code);

    // The register form's first country: region "RU", or no region and a first preferred language
    // beginning with "ru", give the Russian site's name; otherwise the site's name of the region,
    // or empty.
    static std::string initialCountry(std::string_view region, std::string_view firstLanguage);

    // Letters and digits of ASCII and "-", ".", "_", "~" as they are; every other byte as %XX.
    static std::string percentEncode(std::string_view text);

    // The account site a new user of `country` registers on: the first catalogue site serving
    // its region, else "ru" for the Russian Federation and "eu" for everyone else.
    static std::string registrationSite(std::string_view country,
                                        const data::SitesCatalog& catalog);
    // "eu" or "ru": a built-in site is its own profile; a catalogue site's profile "ru" is "ru",
    // anything else (or no such site) "eu".
    static std::string siteProfile(std::string_view site,
                                   const std::optional<data::CatalogSite>& found);
    // The registration start page below the site's configured base: embed, register, the
    // encoded authorisation address and, for the "eu" profile with a country, the encoded country.
    static std::string registrationStartAddress(std::string_view configuredBase,
                                                std::string_view authorizeAddress,
                                                std::string_view country, std::string_view profile);
};

}  // namespace nimbra::app
