/*
 * Passes on the control hosts of the endpoint configuration, unchanged and uncached.
 */
#include "App/VPN/ServiceTunnelSeams.hpp"

#include "App/Data/Endpoints.hpp"

namespace nimbra::vpn {

std::vector<std::string> EndpointsReachability::controlPlaneHosts() const {
    return endpoints_.controlPlaneHosts();
}

}  // namespace nimbra::vpn
