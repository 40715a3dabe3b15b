#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/SplitTunnel.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::vpn {

using data::Json;

// One server ready for the engine. Keys are the member names.
struct TunnelServer {
    std::string id;
    std::string name;
    std::string country;
    // The outbound object as compact JSON bytes; Base64 text in JSON.
    std::string outboundJSON;

    static TunnelServer decode(const Json& json);
    Json encode() const;
    bool operator==(const TunnelServer&) const = default;
};

// The engine runs as root: a server's outbound must not make it read local files. Removes, at
// any depth, every key ending in "_path" or "_file" and returns where each was (dotted, with
// array positions as numbers), in document order.
std::vector<std::string> dropLocalFileKeys(Json& outbound);

// What the application hands to the connection layer for one connect. Keys are the member names.
struct TunnelConfig {
    std::vector<TunnelServer> servers;
    // Absent for automatic choice.
    std::optional<std::string> selectedServerId;
    bool killSwitch = false;
    // "lost_title" and "lost_body" of the tunnel-lost notification.
    std::map<std::string, std::string> notifTexts;
    data::DnsResolverSpec dns;
    bool portHopping = false;
    data::SplitTunnel split;

    static TunnelConfig decode(const Json& json);
    Json encode() const;
    bool operator==(const TunnelConfig&) const = default;
};

}  // namespace nimbra::vpn
