#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "App/Data/Models/CatalogSite.hpp"
#include "App/Data/Models/SiteConfig.hpp"

namespace nimbra::data {

// Pure rules over the site catalogue.
class SiteCatalogRules {
public:
    // The sites built into the application; they never enter the catalogue.
    static constexpr std::array<std::string_view, 2> builtin{"eu", "ru"};
    static bool isBuiltin(std::string_view id);

    // The text without white space (line breaks included) or Unicode space separators at either
    // end.
    static std::string_view trimBlanks(std::string_view text);

    // A "/sites" reply body, read site by site: a malformed site or field is dropped, sites
    // without an id, with a built-in id or with an id seen before are left out. Absent when the
    // body is not an object, "sites" is not a list or "version" is neither text nor null.
    static std::optional<SitesCatalog> parse(std::string_view body);

    // The configuration of a catalogue site for this desktop application, or absent when the site
    // is absent, has no https base address or no usable "macos" OAuth client.
    static std::optional<SiteConfig> macConfig(const std::optional<CatalogSite>& site);

    // The first site with a desktop configuration that lists the two-letter country (compared
    // ignoring case), or absent.
    static std::optional<CatalogSite> siteForCountry(std::string_view country,
                                                     const SitesCatalog& catalog);
};

}  // namespace nimbra::data
