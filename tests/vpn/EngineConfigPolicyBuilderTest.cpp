// The daemon runs only documents shaped like the builder's: every document the builder can make
// must pass the daemon's allow-list, so a new option in the builder fails here first.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "App/Data/Models/ServerEntry.hpp"
#include "App/VPN/SingboxConfigBuilder.hpp"
#include "Daemon/EngineConfigPolicy.hpp"
#include "tests/vpn/ConfigTestSupport.hpp"

namespace nimbra::vpn {
namespace {

using data::DnsCatalog;
using data::SplitTunnel;

Json readJson(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// The servers a connect can carry: the selectable ones of the demo service's accounts and of
// the sample subscription, with their file keys dropped as the account layer does.
std::vector<TunnelServer> offeredServers() {
    std::vector<TunnelServer> out;
    const std::string root = NIMBRA_SOURCE_DIR;
    for (const std::string& file :
         {root + "/tools/nimbra-devservice/data/account-eu.json",
          root + "/tools/nimbra-devservice/data/account-ru.json",
          std::string(NIMBRA_FIXTURES_DIR) + "/vpn/sample_subscription.json"}) {
        Json document = readJson(file);
        const Json& servers = document.contains("subscription")
                                  ? document["subscription"]["servers"]
                                  : document["servers"];
        for (const Json& server : servers) {
            const auto entry = data::ServerEntry::decode(server);
            if (!entry.isSelectable()) continue;
            Json outbound = *entry.outbound.parsed();
            dropLocalFileKeys(outbound);
            out.push_back(TunnelServer{entry.id, entry.name, entry.country, outbound.dump()});
        }
    }
    return out;
}

std::optional<std::string> refusal(const Json& document) {
    return daemon::EngineConfigPolicy::refusal(document, {});
}

SplitTunnel split(bool enabled, SplitTunnel::Mode mode) {
    // An executable, an installation folder and a bare program name.
    return SplitTunnel{enabled,
                       mode,
                       {{"/usr/bin/example-browser", "Browser", std::nullopt},
                        {"/opt/example-chat/", "Chat", "example-chat.desktop"},
                        {"example-game", "Game", std::nullopt}}};
}

TEST(EngineConfigPolicyBuilderTest, EveryFixtureTheBuilderMakesPasses) {
    for (const char* name :
         {"one_vless", "several_auto", "wireguard", "hysteria2_port_hopping", "grpc_idle_timeout",
          "split_exclude", "split_include", "bypass_control_hosts", "service_tunnel_exemption",
          "dns_backup_failover", "dns_backup_yandex", "everything"}) {
        SCOPED_TRACE(name);
        const Json document = test::fixture(std::string("builder/") + name + ".json")["expect"];
        EXPECT_EQ(refusal(document), std::nullopt);
    }
}

TEST(EngineConfigPolicyBuilderTest, EveryVariantOfTheBuilderPasses) {
    const std::vector<TunnelServer> servers = offeredServers();
    ASSERT_GE(servers.size(), 6u);
    const SplitTunnelRules::Environment programs{{"/opt/nimbra-vpn/NimbraVPN"}};
    const ControlBypass::Credentials bypass{41234, ControlBypass::token(12),
                                            ControlBypass::token(32)};
    const DnsBackup legs{
        42000,
        {"0f8e1d2c-3b4a-4596-8877-665544332211", "1f8e1d2c-3b4a-4596-8877-665544332212",
         "2f8e1d2c-3b4a-4596-8877-665544332213", "3f8e1d2c-3b4a-4596-8877-665544332214"}};
    const std::vector<std::vector<std::string>> hostLists = {
        {}, {"api.nimbra-vpn.eu", "[2001:db8::1]:443", "192.0.2.7", "pay.nimbra-vpn.eu:8443"}};
    const std::vector<SplitTunnel> splits = {split(false, SplitTunnel::Mode::exclude),
                                             split(true, SplitTunnel::Mode::exclude),
                                             split(true, SplitTunnel::Mode::include)};

    int built = 0;
    auto expectPasses = [&](const TunnelConfig& config, const std::vector<std::string>& hosts,
                            bool pieces) {
        const Json document = SingboxConfigBuilder::build(
            config, bypass, hosts,
            pieces ? std::optional<std::string>("/opt/nimbra-vpn/sing-box") : std::nullopt,
            pieces ? std::optional<DnsBackup>(legs) : std::nullopt, programs);
        ++built;
        const auto why = refusal(document);
        EXPECT_EQ(why, std::nullopt)
            << config.dns.id << " " << SplitTunnelRules::fingerprint(config.split) << " hopping "
            << config.portHopping << " hosts " << hosts.size() << " pieces " << pieces << "\n"
            << document.dump(2);
        return !why;
    };

    // Each server alone: its own tag is the route's final.
    for (const TunnelServer& server : servers) {
        for (const bool hopping : {false, true}) {
            TunnelConfig config;
            config.servers = {server};
            config.dns = DnsCatalog::spec(DnsCatalog::kDefaultId);
            config.portHopping = hopping;
            ASSERT_TRUE(expectPasses(config, hostLists.back(), true)) << server.id;
        }
    }
    // All of them under the automatic choice, over every resolver, split mode, port hopping and
    // optional piece. The kill switch travels beside the document and changes nothing in it.
    for (const auto& resolver : DnsCatalog::all()) {
        for (const SplitTunnel& splitSet : splits) {
            for (const bool hopping : {false, true}) {
                for (const auto& hosts : hostLists) {
                    for (const bool pieces : {false, true}) {
                        TunnelConfig config;
                        config.servers = servers;
                        config.dns = resolver;
                        config.split = splitSet;
                        config.portHopping = hopping;
                        ASSERT_TRUE(expectPasses(config, hosts, pieces));
                    }
                }
            }
        }
    }
    EXPECT_GT(built, 100);
}

}  // namespace
}  // namespace nimbra::vpn
