/*
 * Checks that the host, with any port, is cut out of a backend base address, and that the built-in
 * seams use it without naming a service tunnel binary.
 */
#include <gtest/gtest.h>

#include "App/Data/Models/EndpointsProvider.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "App/VPN/ServiceTunnelSeams.hpp"

namespace nimbra::vpn {
namespace {

TEST(ServiceTunnelSeamsTest, HostOfBaseAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.nimbra-vpn.eu/v1", "api.nimbra-vpn.eu"},
        {"http://127.0.0.1:8080/v1", "127.0.0.1:8080"},
        {"https://[2001:db8::1]:8443", "[2001:db8::1]:8443"},
        {"https://[2001:db8::1]/v1", "[2001:db8::1]"},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& [base, host] : cases) {
        EXPECT_EQ(ServiceTunnelSeams::hostOf(base), host) << base;
        // Whatever the host form, the bypass rules take it back apart.
        if (*host) {
            // Rows with an empty host are skipped, as there is nothing to take apart.
            EXPECT_FALSE(ControlBypass::stripPort(host).empty()) << base;
        }
    }
}

TEST(ServiceTunnelSeamsTest, BuiltInSeamsFollowTheBackendBaseAndExemptNothing) {
    data::setEndpointsProvider(std::make_shared<data::FixedEndpoints>("http://127.0.0.1:9001/v1"));
    const BuiltinServiceTunnelSeams seams;
    const auto hosts = seams.controlPlaneHosts();
    ASSERT_FALSE(hosts.empty());
    EXPECT_EQ(hosts.front(), "127.0.0.1:9001");
    EXPECT_FALSE(seams.serviceTunnelBinary());
    // The provider is process-wide, so it is reset here; otherwise later tests would still see
    // port 9001.
    data::setEndpointsProvider(nullptr);
}

}  // namespace
}  // namespace nimbra::vpn
