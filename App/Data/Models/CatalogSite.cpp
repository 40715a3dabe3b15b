/*
 * Reads and writes the catalogue of sites, each with optional presentation, address and OAuth
 * client details. SitesCatalog holds CatalogSite records, which in turn hold OAuth clients in a
 * map keyed by text. Decode and encode spell out the same keys separately, so a change to one must
 * be repeated in the other.
 */
#include "App/Data/Models/CatalogSite.hpp"

namespace nimbra::data {

CatalogOAuthClient CatalogOAuthClient::decode(const Json& json) {
    const Json& o = expectObject(json);
    // Both values are text matched by position, so their order must follow the member
    // declarations.
    return CatalogOAuthClient{
        decodeOptional<std::string>(o, "client_id"),
        decodeOptional<std::string>(o, "redirect_uri"),
    };
}

Json CatalogOAuthClient::encode() const {
    Json out = Json::object();
    encodeOptional(out, "client_id", clientId);
    encodeOptional(out, "redirect_uri", redirectUri);
    return out;
}

CatalogSite CatalogSite::decode(const Json& json) {
    const Json& o = expectObject(json);
    // Only the id is required; an absent member stays absent instead of getting a default.
    return CatalogSite{
        decodeRequired<std::string>(o, "id"),
        decodeOptional<std::string>(o, "profile"),
        decodeOptional<std::map<std::string, std::string>>(o, "title"),
        decodeOptional<std::vector<std::string>>(o, "countries"),
        decodeOptional<std::string>(o, "currency"),
        decodeOptional<std::string>(o, "paymenter_base"),
        decodeOptional<std::map<std::string, CatalogOAuthClient>>(o, "oauth"),
    };
}

Json CatalogSite::encode() const {
    Json out = Json::object();
    encodeRequired(out, "id", id);
    encodeOptional(out, "profile", profile);
    encodeOptional(out, "title", title);
    encodeOptional(out, "countries", countries);
    encodeOptional(out, "currency", currency);
    encodeOptional(out, "paymenter_base", paymenterBase);
    encodeOptional(out, "oauth", oauth);
    return out;
}

SitesCatalog SitesCatalog::decode(const Json& json) {
    const Json& o = expectObject(json);
    return SitesCatalog{
        decodeOptional<std::string>(o, "version"),
        decodeRequired<std::vector<CatalogSite>>(o, "sites"),
    };
}

Json SitesCatalog::encode() const {
    Json out = Json::object();
    encodeOptional(out, "version", version);
    // Written even when empty, because decode requires the key and could not read the result back
    // without it.
    encodeRequired(out, "sites", sites);
    return out;
}

}  // namespace nimbra::data
