/*
 * Reads the application configuration tolerantly, so that one bad member does not cost the others,
 * and writes it back under the same keys. AppConfigResponse reads the same JSON object twice:
 * first for the typed configuration, then for the remote-content members, which are kept as
 * untyped JSON.
 */
#include "App/Data/Models/AppConfig.hpp"

namespace nimbra::data {

EndpointGroup EndpointGroup::decode(const Json& json) {
    const Json& o = expectObject(json);
    return EndpointGroup{
        decodeAbsentWhenMalformed<std::string>(o, "primary"),
        decodeDefaultWhenMalformed<std::vector<std::string>>(o, "proxies", {}),
    };
}

Json EndpointGroup::encode() const {
    Json out = Json::object();
    encodeOptional(out, "primary", primary);
    encodeRequired(out, "proxies", proxies);
    return out;
}

AppConfigEndpoints AppConfigEndpoints::decode(const Json& json) {
    const Json& o = expectObject(json);
    // These reads are strict on purpose. With "backend" set to 5 this decode fails, and AppConfig
    // then treats "endpoints" as absent while still reading its other members.
    return AppConfigEndpoints{
        decodeOptional<EndpointGroup>(o, "backend"),
        decodeOptional<EndpointGroup>(o, "paymenter"),
    };
}

Json AppConfigEndpoints::encode() const {
    Json out = Json::object();
    encodeOptional(out, "backend", backend);
    encodeOptional(out, "paymenter", paymenter);
    return out;
}

AppConfig AppConfig::decode(const Json& json) {
    const Json& o = expectObject(json);
    std::optional<RawJSON> tunnels;
    // An explicit null counts as a missing member, so no raw null is stored.
    if (const auto it = o.find("service_tunnels"); it != o.end() && !it->is_null()) {
        tunnels = RawJSON::decode(*it);
    }
    return AppConfig{
        decodeAbsentWhenMalformed<std::int64_t>(o, "poll_after_sec"),
        decodeAbsentWhenMalformed<AppConfigEndpoints>(o, "endpoints"),
        decodeAbsentWhenMalformed<std::map<std::string, std::int64_t>>(o, "polling"),
        std::move(tunnels),
    };
}

Json AppConfig::encode() const {
    Json out = Json::object();
    encodeOptional(out, "poll_after_sec", pollAfterSec);
    encodeOptional(out, "endpoints", endpoints);
    encodeOptional(out, "polling", polling);
    encodeOptional(out, "service_tunnels", serviceTunnels);
    return out;
}

AppConfigResponse AppConfigResponse::decode(const Json& json) {
    // This must come first: it fails for anything but an object, so the key lookups below run on
    // an object only.
    AppConfigResponse response{AppConfig::decode(json), {}};
    for (const std::string_view key : kRemoteContentKeys) {
        if (auto value = decodeAbsentWhenMalformed<JSONAny>(json, key)) {
            response.content.emplace(std::string(key), std::move(value->unwrapped));
        }
    }
    return response;
}

std::optional<AppConfigResponse> AppConfigResponse::fromBody(std::string_view body) {
    return decodeJsonText<AppConfigResponse>(body);
}

}  // namespace nimbra::data
