/*
 * Checks that the hosts of an applied endpoint configuration reach the bypass as destinations in
 * the right form. The configuration overrides two endpoints with addresses, and the hosts then
 * pass from the endpoints to the bypass.
 */
#include <gtest/gtest.h>

#include "App/Data/Endpoints.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/VPN/ControlBypass.hpp"

namespace nimbra::vpn {
namespace {

// The bypass lets out exactly the hosts of the endpoint configuration in force.
TEST(ControlHosts, FollowTheEndpointConfigurationIntoTheBypassRules) {
    auto settings = std::make_shared<data::InMemoryKeyValueStore>();
    data::SiteCatalog catalog(settings);
    data::Endpoints endpoints(settings, catalog, data::ServiceAddresses::production());

    endpoints.apply("eu",
                    data::AppConfig::decode(data::Json::parse(
                        R"({"endpoints": {"backend": {"primary": "https://[2001:db8::1]:8443"},
                                   "paymenter": {"primary": "https://10.1.2.3"}}})")));
    const auto hosts = endpoints.controlPlaneHosts();
    ASSERT_GE(hosts.size(), 3u);
    // The URL's brackets and port are gone from the host.
    EXPECT_EQ(hosts[0], "2001:db8::1");
    const auto route = ControlBypass::destinations(hosts);
    EXPECT_EQ(route["ip_cidr"], (data::Json{"2001:db8::1/128", "10.1.2.3/32"}));
    // Both overridden endpoints are addresses, so the names must come from hosts that the
    // configuration left alone.
    EXPECT_TRUE(route["domain"].size() >= 2u);
}

}  // namespace
}  // namespace nimbra::vpn
