/*
 * Answers which OAuth configuration and which currency belong to a site id, and keeps the version
 * text. Ids "ru" and "eu" resolve to configurations built once from the service addresses; other
 * ids go through the site catalogue and end at the "eu" site. The version passes from
 * bundleVersion to readVersion under one mutex, and the first read fixes it.
 */
#include "App/Data/Models/Constants.hpp"

#include <mutex>

#include "App/Data/Models/ServiceAddresses.hpp"
#include "App/Data/Models/SiteCatalogProvider.hpp"
#include "App/Data/Models/SiteCatalogRules.hpp"
#include "App/Data/Models/TextUtil.hpp"
#include "Shared/Base/Text.hpp"

namespace nimbra::data {

namespace {

SiteConfig builtinSite(std::string id, std::string base, std::string clientId) {
    // The redirect has to be put together before base is moved into the result below.
    std::string redirect = base + "/oauth/app-callback";
    return SiteConfig{std::move(id), std::move(base), std::move(clientId), std::move(redirect)};
}

std::mutex versionMutex;
std::optional<std::string> bundleVersion;
std::optional<std::string> readVersion;

}  // namespace

const SiteConfig& Constants::euSite() {
    static const SiteConfig site = builtinSite("eu", ServiceAddresses::current().siteEu,
                                               "7c3e5d21-8b4a-4f6c-a2d9-5e1f0b7c8d36");
    return site;
}

const SiteConfig& Constants::ruSite() {
    static const SiteConfig site = builtinSite("ru", ServiceAddresses::current().siteRu,
                                               "5b9f2c40-d7e3-4a18-96fb-3c0e2d4b71a5");
    return site;
}

SiteConfig Constants::site(std::string_view id) {
    if (id == "ru") {
        return ruSite();
    }
    if (id == "eu") {
        return euSite();
    }
    // The catalogue is asked only after both built-in ids, so an entry named "ru" or "eu" cannot
    // replace them here.
    if (auto config = SiteCatalogRules::macConfig(siteCatalog()->find(id))) {
        return std::move(*config);
    }
    return euSite();
}

std::string Constants::siteCurrency(std::string_view id) {
    std::string region(id);
    if (!SiteCatalogRules::isBuiltin(id)) {
        const auto site = siteCatalog()->find(id);
        if (site && site->currency) {
            std::string code = asciiUpper(nimbra::text::trim(*site->currency));
            if (!code.empty()) {
                return code;
            }
        }
        // Without a usable currency the profile decides: "ru" gives "RUB", while another profile,
        // none, or an unknown site gives "EUR".
        region = site && site->profile == "ru" ? "ru" : "eu";
    }
    return region == "ru" ? "RUB" : "EUR";
}

std::string Constants::appVersion() {
    std::lock_guard lock(versionMutex);
    if (!readVersion) {
        readVersion = bundleVersion.value_or("0.0.0");
    }
    return *readVersion;
}

void Constants::setBundleShortVersion(std::optional<std::string> version) {
    std::lock_guard lock(versionMutex);
    bundleVersion = std::move(version);
}

}  // namespace nimbra::data
