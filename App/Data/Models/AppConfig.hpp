#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// Base addresses of one server role, preferred first. Read leniently: a "primary" of another type
// is absent, and "proxies" that is not a list of texts is empty.
struct EndpointGroup {
    std::optional<std::string> primary;
    std::vector<std::string> proxies;

    static EndpointGroup decode(const Json& json);
    // "proxies" is always written, "primary" only when present.
    Json encode() const;
    bool operator==(const EndpointGroup&) const = default;
};

// The two address groups. A "backend" or "paymenter" that is present but not an object fails the
// whole member, so the stored groups stay in force.
struct AppConfigEndpoints {
    std::optional<EndpointGroup> backend;
    std::optional<EndpointGroup> paymenter;

    static AppConfigEndpoints decode(const Json& json);
    Json encode() const;
    bool operator==(const AppConfigEndpoints&) const = default;
};

// The application-configuration part of "/app-config". Every member of another type reads as
// absent; only a value that is not an object fails.
struct AppConfig {
    std::optional<std::int64_t> pollAfterSec;
    std::optional<AppConfigEndpoints> endpoints;
    std::optional<std::map<std::string, std::int64_t>> polling;
    std::optional<RawJSON> serviceTunnels;

    static AppConfig decode(const Json& json);
    Json encode() const;
    bool operator==(const AppConfig&) const = default;
};

// The top-level members of "/app-config" that carry remote content, in the order they are taken.
inline constexpr std::array<std::string_view, 5> kRemoteContentKeys{
    "links", "app_version", "strings", "banners", "features"};

// The whole "/app-config" reply: the configuration and the remote-content members present.
struct AppConfigResponse {
    AppConfig config;
    // Unwrapped values under the keys of kRemoteContentKeys; a missing or null member is left out.
    std::map<std::string, Json> content;

    static AppConfigResponse decode(const Json& json);
    // Absent only when the body is not a JSON object.
    static std::optional<AppConfigResponse> fromBody(std::string_view body);
    bool operator==(const AppConfigResponse&) const = default;
};

}  // namespace nimbra::data
