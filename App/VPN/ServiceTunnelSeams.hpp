#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::vpn {

// What a connect needs of backend reachability: the control hosts the bypass lets out of the
// tunnel and the service tunnel's own engine, which the tunnel exempts. The reachability layer
// installs its own implementation; until then the built-in backend and account sites are the
// control hosts and no service tunnel is exempted.
class ServiceTunnelSeams {
public:
    virtual ~ServiceTunnelSeams() = default;

    // Host names or addresses, possibly with ports, in a stable order.
    virtual std::vector<std::string> controlPlaneHosts() const = 0;
    // The executable to exempt when a service-tunnel variant list is in force.
    virtual std::optional<std::string> serviceTunnelBinary() const = 0;

    // The installed implementation; nullptr goes back to the built-in one.
    static std::shared_ptr<const ServiceTunnelSeams> current();
    static void install(std::shared_ptr<const ServiceTunnelSeams> seams);

    // "host" or "host:port" of a base address; empty when it names no host.
    static std::string hostOf(std::string_view base);
};

}  // namespace nimbra::vpn
