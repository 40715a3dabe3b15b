#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// One platform's OAuth client of a catalogue site.
struct CatalogOAuthClient {
    std::optional<std::string> clientId;
    std::optional<std::string> redirectUri;

    static CatalogOAuthClient decode(const Json& json);
    Json encode() const;
    bool operator==(const CatalogOAuthClient&) const = default;
};

// One account site of the server-side site catalogue.
struct CatalogSite {
    std::string id;
    std::optional<std::string> profile;
    std::optional<std::map<std::string, std::string>> title;
    std::optional<std::vector<std::string>> countries;
    std::optional<std::string> currency;
    std::optional<std::string> paymenterBase;
    std::optional<std::map<std::string, CatalogOAuthClient>> oauth;

    static CatalogSite decode(const Json& json);
    Json encode() const;
    bool operator==(const CatalogSite&) const = default;
};

// The server's site catalogue: its version and its sites in the server's order.
struct SitesCatalog {
    std::optional<std::string> version;
    std::vector<CatalogSite> sites;

    static SitesCatalog decode(const Json& json);
    Json encode() const;
    bool operator==(const SitesCatalog&) const = default;
};

}  // namespace nimbra::data
