#include "App/Data/Models/SiteCatalogRules.hpp"

#include "App/Data/Models/TextUtil.hpp"
#include "Shared/Text.hpp"

namespace nimbra::data {

bool SiteCatalogRules::isBuiltin(std::string_view id) {
    return id == "eu" || id == "ru";
}

std::optional<SiteConfig> SiteCatalogRules::macConfig(const std::optional<CatalogSite>& site) {
    if (!site || !site->paymenterBase) {
        return std::nullopt;
    }
    std::string_view base = nimbra::text::trim(*site->paymenterBase);
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    if (!base.starts_with("https://") || !site->oauth) {
        return std::nullopt;
    }
    const auto client = site->oauth->find("macos");
    if (client == site->oauth->end() || !client->second.clientId || !client->second.redirectUri) {
        return std::nullopt;
    }
    const std::string_view clientId = nimbra::text::trim(*client->second.clientId);
    const std::string_view redirect = nimbra::text::trim(*client->second.redirectUri);
    if (clientId.empty() || !redirect.starts_with("https://")) {
        return std::nullopt;
    }
    return SiteConfig{site->id, std::string(base), std::string(clientId), std::string(redirect)};
}

}  // namespace nimbra::data
