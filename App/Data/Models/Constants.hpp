#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Models/SiteConfig.hpp"

namespace nimbra::data {

// Site configuration and the application's version text.
class Constants {
public:
    static const SiteConfig& euSite();
    static const SiteConfig& ruSite();

    // The configuration of a site; the built-in "eu" site when the id gives none. Never fails.
    static SiteConfig site(std::string_view id);
    // The site's three-letter currency code, upper case.
    static std::string siteCurrency(std::string_view id);

    // The application's short version text, read once on first use; "0.0.0" without one.
    static std::string appVersion();
    // Where the application's version comes from (the program's build information); must be set
    // before the first appVersion().
    static void setBundleShortVersion(std::optional<std::string> version);
};

}  // namespace nimbra::data
