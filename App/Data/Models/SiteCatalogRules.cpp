/*
 * Turns the raw site list into records and picks from them the site that fits a country. parse()
 * reads each element through wireSite(), which tolerates bad fields, and then decides by id which
 * sites stay. siteForCountry() walks the result in catalogue order and relies on macConfig() to
 * pass over sites this application can't use. Nothing is kept between calls.
 */
#include "App/Data/Models/SiteCatalogRules.hpp"

#include <algorithm>
#include <set>

#include "App/Data/Models/TextUtil.hpp"
#include "Shared/Base/Text.hpp"

namespace nimbra::data {

namespace {

// UTF-8 forms of the Unicode space separators beyond the ASCII space.
constexpr std::array<std::string_view, 16> kWideBlanks{
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Removes at most one blank and reports whether it did, so that trimBlanks() can repeat it over
// mixed runs such as a tab followed by a no-break space.
bool dropBlankPrefix(std::string_view& text) {
    if (!text.empty() && nimbra::text::whiteSpace.find(text.front()) != std::string_view::npos) {
        text.remove_prefix(1);
        return true;
    }
    for (const std::string_view blank : kWideBlanks) {
        if (text.starts_with(blank)) {
            text.remove_prefix(blank.size());
            return true;
        }
    }
    return false;
}

bool dropBlankSuffix(std::string_view& text) {
    if (!text.empty() && nimbra::text::whiteSpace.find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
        return true;
    }
    // Wide blanks are matched as whole byte sequences. The last byte of a no-break space, 0xA0,
    // also ends "à" (C3 A0), so cutting single bytes would damage real letters.
    for (const std::string_view blank : kWideBlanks) {
        if (text.ends_with(blank)) {
            text.remove_suffix(blank.size());
            return true;
        }
    }
    return false;
}

// A client whose id or redirect is neither text nor null is invalid and left out of the map.
std::optional<std::map<std::string, CatalogOAuthClient>> wireClients(const Json& site) {
    const auto it = site.find("oauth");
    if (it == site.end() || !it->is_object()) {
        return std::nullopt;
    }
    std::map<std::string, CatalogOAuthClient> clients;
    for (const auto& [platform, value] : it->items()) {
        // Each client is decoded on its own, so a bad one doesn't take the others with it. If all
        // are bad the map is empty, which differs from the absent result for a missing "oauth".
        try {
            clients.emplace(platform, CatalogOAuthClient::decode(value));
        } catch (const DecodeError&) {
        }
    }
    return clients;
}

// The id is trimmed here, before the checks in parse(), so " de " and "de" count as the same site.
// A missing or non-text id stays empty, and parse() then leaves the site out.
CatalogSite wireSite(const Json& o) {
    std::string id;
    if (const auto it = o.find("id"); it != o.end() && it->is_string()) {
        id = std::string(SiteCatalogRules::trimBlanks(it->get_ref<const std::string&>()));
    }
    // The values are matched by position, so their order must follow the members of CatalogSite.
    return CatalogSite{
        std::move(id),
        decodeAbsentWhenMalformed<std::string>(o, "profile"),
        decodeAbsentWhenMalformed<std::map<std::string, std::string>>(o, "title"),
        decodeAbsentWhenMalformed<std::vector<std::string>>(o, "countries"),
        decodeAbsentWhenMalformed<std::string>(o, "currency"),
        decodeAbsentWhenMalformed<std::string>(o, "paymenter_base"),
        wireClients(o),
    };
}

}  // namespace

bool SiteCatalogRules::isBuiltin(std::string_view id) {
    return std::find(builtin.begin(), builtin.end(), id) != builtin.end();
}

// Each successful drop shortens the text, so both loops end, at the latest when it is empty. The
// result points into the caller's text and must not outlive it.
std::string_view SiteCatalogRules::trimBlanks(std::string_view text) {
    while (dropBlankPrefix(text)) {
    }
    while (dropBlankSuffix(text)) {
    }
    return text;
}

std::optional<SitesCatalog> SiteCatalogRules::parse(std::string_view body) {
    const Json json = parseJson(body);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    SitesCatalog catalog;
    if (const auto it = json.find("version"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) {
            return std::nullopt;
        }
        catalog.version = it->get<std::string>();
    }
    const auto sites = json.find("sites");
    if (sites == json.end() || !sites->is_array()) {
        return std::nullopt;
    }
    std::set<std::string, std::less<>> seen;
    for (const Json& element : *sites) {
        if (!element.is_object()) {
            continue;
        }
        CatalogSite site = wireSite(element);
        // The insert comes last, so only usable ids are remembered. The first site with an id
        // wins, even if macConfig() later finds no configuration for it.
        if (site.id.empty() || isBuiltin(site.id) || !seen.insert(site.id).second) {
            continue;
        }
        catalog.sites.push_back(std::move(site));
    }
    return catalog;
}

std::optional<SiteConfig> SiteCatalogRules::macConfig(const std::optional<CatalogSite>& site) {
    if (!site || !site->paymenterBase) {
        return std::nullopt;
    }
    std::string_view base = trimBlanks(*site->paymenterBase);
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
    const std::string_view clientId = trimBlanks(*client->second.clientId);
    const std::string_view redirect = trimBlanks(*client->second.redirectUri);
    if (clientId.empty() || !redirect.starts_with("https://")) {
        return std::nullopt;
    }
    return SiteConfig{site->id, std::string(base), std::string(clientId), std::string(redirect)};
}

std::optional<CatalogSite> SiteCatalogRules::siteForCountry(std::string_view country,
                                                            const SitesCatalog& catalog) {
    const std::string code = asciiLower(trimBlanks(country));
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "de" counts
    // as 2, while "é" is two bytes but counts as 1 and is refused.
    const auto characters = std::count_if(code.begin(), code.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    });
    if (characters != 2 || catalog.sites.empty()) {
        return std::nullopt;
    }
    for (const CatalogSite& site : catalog.sites) {
        // A site without a desktop configuration is passed over even if it lists the country, so a
        // later usable site can still match.
        if (!macConfig(site) || !site.countries) {
            continue;
        }
        for (const std::string& entry : *site.countries) {
            if (asciiLower(entry) == code) {
                return site;
            }
        }
    }
    return std::nullopt;
}

}  // namespace nimbra::data
