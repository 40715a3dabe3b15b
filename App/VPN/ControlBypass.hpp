#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::vpn {

using data::Json;

// The way out of a running tunnel for the application's own control traffic: an authenticated
// HTTP proxy inbound of the engine on 127.0.0.1 whose traffic to the control hosts leaves
// directly. The running tunnel's credentials, and the sessions through the proxy, are kept by
// BypassCredentials.
class ControlBypass {
public:
    struct Credentials {
        int port = 0;
        std::string username;
        std::string password;

        // Keys "port", "username", "password".
        static Credentials decode(const Json& json);
        Json encode() const;
        bool operator==(const Credentials&) const = default;
    };

    static constexpr std::string_view inboundTag = "control-bypass";
    static constexpr std::string_view outboundTag = "control-direct";

    // A free TCP port on 127.0.0.1, or nothing; it is only reserved until this returns.
    static std::optional<int> freePort();
    // `length` characters drawn uniformly from a-z, A-Z and 0-9 with the secure random source.
    static std::string token(std::size_t length);

    // The engine pieces.
    static Json inbound(const Credentials& credentials);
    static Json outbound();
    // The route rule to the control hosts (only when at least one host names an address), then
    // the rule refusing everything else that enters the proxy.
    static Json rules(const std::vector<std::string>& controlHosts);
    // The destination filter of the hosts: "domain" with the names and "ip_cidr" with the
    // addresses' ranges, each only when not empty; hosts that name no address are skipped.
    static Json destinations(const std::vector<std::string>& controlHosts);
    static std::string stripPort(std::string_view host);
};

}  // namespace nimbra::vpn
