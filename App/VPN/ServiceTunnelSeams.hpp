#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::vpn {

// What a connect needs of backend reachability: the control hosts the bypass lets out of the
// tunnel and the service tunnel's own engine, which the tunnel exempts. The reachability layer
// hands the connection manager its own implementation; until it exists the built-in one does.
class ServiceTunnelSeams {
public:
    virtual ~ServiceTunnelSeams() = default;

    // Host names or addresses, possibly with ports, in a stable order.
    virtual std::vector<std::string> controlPlaneHosts() const = 0;
    // The executable to exempt when a service-tunnel variant list is in force.
    virtual std::optional<std::string> serviceTunnelBinary() const = 0;

    // "host" or "host:port" of a base address; empty when it names no host.
    static std::string hostOf(std::string_view base);
};

// The built-in backend and account sites are the control hosts; no service tunnel is exempted.
class BuiltinServiceTunnelSeams final : public ServiceTunnelSeams {
public:
    std::vector<std::string> controlPlaneHosts() const override;
    std::optional<std::string> serviceTunnelBinary() const override { return std::nullopt; }
};

}  // namespace nimbra::vpn
