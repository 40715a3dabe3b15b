#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nimbra::data {
class Endpoints;
}

namespace nimbra::vpn {

// What a connect needs of backend reachability: the control hosts the bypass lets out of the
// tunnel and the service tunnel's own engine, which the tunnel exempts.
class ServiceTunnelSeams {
public:
    virtual ~ServiceTunnelSeams() = default;

    // Host names or addresses, in a stable order.
    virtual std::vector<std::string> controlPlaneHosts() const = 0;
    // The executable to exempt when a service-tunnel variant list is in force.
    virtual std::optional<std::string> serviceTunnelBinary() const = 0;
};

// The control hosts of the endpoint configuration, read afresh for each connect. No service
// tunnel is exempted until one exists.
class EndpointsReachability final : public ServiceTunnelSeams {
public:
    explicit EndpointsReachability(const data::Endpoints& endpoints) : endpoints_(endpoints) {}

    std::vector<std::string> controlPlaneHosts() const override;
    std::optional<std::string> serviceTunnelBinary() const override { return std::nullopt; }

private:
    const data::Endpoints& endpoints_;
};

}  // namespace nimbra::vpn
