#pragma once

#include <optional>
#include <string_view>

#include "App/Data/Models/CatalogSite.hpp"
#include "App/Data/Models/SiteConfig.hpp"

namespace nimbra::data {

// Pure rules over the site catalogue.
class SiteCatalogRules {
public:
    // The sites built into the application: "eu" and "ru".
    static bool isBuiltin(std::string_view id);

    // The configuration of a catalogue site for this desktop application, or absent when the site
    // is absent, has no https base address or no usable "macos" OAuth client.
    static std::optional<SiteConfig> macConfig(const std::optional<CatalogSite>& site);
};

}  // namespace nimbra::data
