/*
 * Checks the JSON document that SingboxConfigBuilder makes from a tunnel configuration and its
 * optional parts. Inputs come from fixture files with an "input" and an "expect" member: inputFrom
 * decodes the first into a BuildInput, and build() passes its members to the builder. The golden
 * cases compare whole documents. The other document tests load a fixture, alter one part of it and
 * check either the difference that should follow or that the result equals a plain document.
 */
#include <gtest/gtest.h>

#include "App/VPN/SingboxConfigBuilder.hpp"
#include "App/VPN/SplitTunnelRules.hpp"
#include "tests/vpn/ConfigTestSupport.hpp"

namespace nimbra::vpn {
namespace {

using data::DnsCatalog;
using data::DnsResolverSpec;
using data::DnsTransport;

// Keeps the builder's arguments as plain members, so that a test can load a fixture and change a
// single argument before calling build(). An empty optional means that the piece is absent.
struct BuildInput {
    TunnelConfig config;
    std::optional<ControlBypass::Credentials> bypass;
    std::vector<std::string> controlHosts;
    std::optional<std::string> serviceTunnelBinary;
    std::optional<DnsBackup> dnsBackup;
    // A fixed path instead of the running process's own, so that the documents do not depend on
    // where the test binary lies. Fixtures cannot override it, since inputFrom does not read such
    // a member.
    SplitTunnelRules::Environment programs{{"/opt/nimbra-vpn/NimbraVPN"}};

    Json build() const {
        return SingboxConfigBuilder::build(config, bypass, controlHosts, serviceTunnelBinary,
                                           dnsBackup, programs);
    }
};

// A server given as text is taken as its raw bytes, so malformed outbounds can be written down.
TunnelServer server(const Json& outbound, std::size_t index) {
    // Ids are "s0", "s1" and so on, deliberately unlike the tags inside the outbounds. A test that
    // names "fi-1" therefore refers to an outbound's tag and not to a server id.
    const std::string id = "s" + std::to_string(index);
    return TunnelServer{id, "Server " + id, "nl",
                        outbound.is_string() ? outbound.get<std::string>() : outbound.dump()};
}

// "servers" and "dns" are read without a check, so a fixture must have both. The other members are
// optional and leave the defaults of BuildInput when missing.
BuildInput inputFrom(const Json& in) {
    BuildInput out;
    for (std::size_t i = 0; i < in["servers"].size(); ++i)
        out.config.servers.push_back(server(in["servers"][i], i));
    if (in.contains("selectedServerId"))
        out.config.selectedServerId = in["selectedServerId"].get<std::string>();
    // A text names an entry of the resolver catalogue; anything else is decoded as a complete
    // resolver description.
    out.config.dns = in["dns"].is_string() ? DnsCatalog::spec(in["dns"].get<std::string>())
                                           : DnsResolverSpec::decode(in["dns"]);
    out.config.portHopping = in.value("portHopping", false);
    if (in.contains("split")) out.config.split = data::SplitTunnel::decode(in["split"]);
    if (in.contains("bypass")) out.bypass = ControlBypass::Credentials::decode(in["bypass"]);
    if (in.contains("controlHosts"))
        out.controlHosts = in["controlHosts"].get<std::vector<std::string>>();
    if (in.contains("serviceTunnelBinary"))
        out.serviceTunnelBinary = in["serviceTunnelBinary"].get<std::string>();
    // Once "dnsBackup" is there, both its port and its list of uuids are required.
    if (in.contains("dnsBackup")) {
        out.dnsBackup = DnsBackup{in["dnsBackup"]["port"].get<int>(),
                                  in["dnsBackup"]["uuids"].get<std::vector<std::string>>()};
    }
    return out;
}

class SingboxConfigBuilderTest : public ::testing::Test {
protected:
    // Decodes a new BuildInput at each call, so a test may alter its copy without touching another
    // test's input.
    static BuildInput input(const std::string& name) {
        return inputFrom(test::fixture("builder/" + name + ".json")["input"]);
    }
    static Json expected(const std::string& name) {
        return test::fixture("builder/" + name + ".json")["expect"];
    }
};

// Objects compare by members whatever their order; lists compare element by element in order.
class BuilderGolden : public SingboxConfigBuilderTest,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(BuilderGolden, BuildsTheExpectedDocument) {
    // The comparison covers the whole document, so a member that is added by mistake fails the
    // case just as a missing one does.
    const Json document = input(GetParam()).build();
    const Json want = expected(GetParam());
    EXPECT_EQ(document, want) << "got:\n" << document.dump(2) << "\nwant:\n" << want.dump(2);
}

// Each name stands for builder/<name>.json, which must hold both "input" and "expect". A new
// golden case needs the file and its name in this list.
INSTANTIATE_TEST_SUITE_P(Cases, BuilderGolden,
                         ::testing::Values("one_vless", "several_auto", "wireguard",
                                           "hysteria2_port_hopping", "grpc_idle_timeout",
                                           "split_exclude", "split_include", "bypass_control_hosts",
                                           "dns_backup_failover", "dns_backup_yandex",
                                           "service_tunnel_exemption", "everything"));

TEST_F(SingboxConfigBuilderTest, MalformedServersAreDroppedAndTheRestConnect) {
    BuildInput in = input("one_vless");
    const TunnelServer good = in.config.servers.front();
    // One text is cut off, one is valid JSON holding a string and one is an array, so none yields
    // an object. The good server sits between them: the result equals the plain document only if
    // the dropped entries leave no trace.
    in.config.servers = {TunnelServer{"a", "A", "nl", "{\"tag\": \"cut"}, good,
                         TunnelServer{"b", "B", "nl", "\"just text\""},
                         TunnelServer{"c", "C", "nl", "[1]"}};
    EXPECT_EQ(in.build(), expected("one_vless"));
}

TEST_F(SingboxConfigBuilderTest, NoUsableServerIsNoServers) {
    // In order: no servers at all, texts that are broken or null, an object without a tag, and an
    // object whose tag is a number beside an array. An untagged object is usable next to a tagged
    // server, as the next test shows, but not alone.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"{oops", "null"},
        {R"({"type": "vless", "server": "203.0.113.1"})"},
        {R"({"type": "vless", "tag": 7})", R"(["tag"])"},
    };
    for (const auto& outbounds : cases) {
        BuildInput in = input("one_vless");
        in.config.servers.clear();
        for (const auto& bytes : outbounds)
            in.config.servers.push_back(TunnelServer{"x", "X", "nl", bytes});
        try {
            in.build();
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run. An exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "built a document from " << ::testing::PrintToString(outbounds);
        } catch (const SingboxConfigBuilder::BuildError& error) {
            EXPECT_EQ(error.code, "no_servers");
        }
    }
}

TEST_F(SingboxConfigBuilderTest, AnUntaggedServerIsUsedButNotSelectable) {
    BuildInput in = input("one_vless");
    in.config.servers.push_back(
        TunnelServer{"u", "U", "nl", R"({"type": "shadowsocks", "server": "203.0.113.9"})"});
    const Json document = in.build();
    ASSERT_EQ(document["outbounds"].size(), 2u);
    EXPECT_EQ(document["outbounds"][1]["type"], "shadowsocks");
    // The final route stays with the tagged server, because a route can name an outbound only by
    // its tag.
    EXPECT_EQ(document["route"]["final"], "nl-1");
}

TEST_F(SingboxConfigBuilderTest, AKnownSelectionIsUsedWithoutAutomaticChoice) {
    BuildInput in = input("several_auto");
    // The servers' ids are "s0", "s1" and so on, so this selection can be found only by the
    // outbound's tag.
    in.config.selectedServerId = "fi-1";
    const Json document = in.build();
    EXPECT_EQ(document["route"]["final"], "fi-1");
    // The second DNS server must leave through the selected outbound too, or lookups and traffic
    // would take different ways.
    EXPECT_EQ(document["dns"]["servers"][1]["detour"], "fi-1");
    // Exactly two outbounds are allowed, so an extra one for the automatic choice would fail here.
    EXPECT_EQ(document["outbounds"].size(), 2u);
}

TEST_F(SingboxConfigBuilderTest, PortHoppingOffLeavesHysteriaAlone) {
    BuildInput in = input("hysteria2_port_hopping");
    in.config.portHopping = false;
    const Json document = in.build();
    for (std::size_t i = 0; i < in.config.servers.size(); ++i) {
        // The outbound is compared with the server's own text, parsed again, which shows that it
        // passed through unchanged and kept its position.
        EXPECT_EQ(document["outbounds"][i], Json::parse(in.config.servers[i].outboundJSON));
    }
}

TEST_F(SingboxConfigBuilderTest, OddShapesLeaveTheObjectUnchanged) {
    BuildInput in = input("one_vless");
    // The peer list mixes an object with the number 3. The builder must not fail on it or alter
    // the peers.
    const std::string peersNotObjects =
        R"({"type": "wireguard", "tag": "wg-9", "peers": [{"address": "198.51.100.1"}, 3]})";
    in.config.servers = {
        TunnelServer{"w", "W", "nl", peersNotObjects},
        TunnelServer{"h", "H", "nl", R"({"type": 2, "tag": "odd", "server_port": 1})"}};
    in.config.portHopping = true;
    const Json document = in.build();
    Json endpoint = Json::parse(peersNotObjects);
    // The detour is the one addition expected for a WireGuard server, and it is made even though
    // the peers are malformed.
    endpoint["detour"] = "direct";
    EXPECT_EQ(document["endpoints"], Json::array({endpoint}));
    // The WireGuard server went to "endpoints", so the second server is the first outbound. Its
    // numeric type must not be taken for Hysteria even with port hopping on.
    EXPECT_EQ(document["outbounds"][0], Json::parse(in.config.servers[1].outboundJSON));
}

TEST_F(SingboxConfigBuilderTest, ResolverWithoutServersFallsBackToGooglesAddress) {
    BuildInput in = input("dns_backup_failover");
    // The empty braces are the list of server addresses, which leaves the builder no address of
    // the resolver's own to use.
    in.config.dns =
        DnsResolverSpec{"custom", "cloudflare", DnsTransport::dot, {}, std::nullopt, std::nullopt};
    const Json document = in.build();
    for (const Json& server : document["dns"]["servers"]) EXPECT_EQ(server["server"], "8.8.8.8");
    EXPECT_FALSE(document["dns"]["servers"][0].contains("detour"));
    EXPECT_EQ(document["dns"]["servers"][1]["detour"], "dns-remote-1");
    // The address written into the first route rule must use the same fallback as the DNS servers.
    EXPECT_EQ(document["route"]["rules"][0]["override_address"], "8.8.8.8");
}

TEST_F(SingboxConfigBuilderTest, PiecesWithoutTheirPrerequisitesAddNothing) {
    // The comparisons below work only while these fixtures describe the same servers and DNS as
    // one_vless. A change to one of them must be made in the others too.
    const Json plain = expected("one_vless");
    BuildInput bypassWithoutHosts = input("bypass_control_hosts");
    bypassWithoutHosts.controlHosts.clear();
    EXPECT_EQ(bypassWithoutHosts.build(), plain);

    // Hosts that name no address leave the bypass out as if there were none (audit fault).
    BuildInput bypassWithEmptyHosts = input("bypass_control_hosts");
    // The list itself is not empty here, so checking only its size would not be enough: "[]:443"
    // has brackets and a port but no address between them.
    bypassWithEmptyHosts.controlHosts = {"", "[]:443"};
    EXPECT_EQ(bypassWithEmptyHosts.build(), plain);

    BuildInput splitWithoutApps = input("split_exclude");
    splitWithoutApps.config.split.apps.clear();
    EXPECT_EQ(splitWithoutApps.build(), plain);

    BuildInput splitOff = input("split_exclude");
    // The applications stay listed, which shows that the switch alone decides.
    splitOff.config.split.enabled = false;
    EXPECT_EQ(splitOff.build(), plain);

    // Entries that give no pattern (an empty path, the root folder) must not leave a rule
    // without its program filter: the engine would take it for every connection.
    for (const char* name : {"split_exclude", "split_include"}) {
        BuildInput splitWithoutPatterns = input(name);
        splitWithoutPatterns.config.split.apps = {{"", "Nothing", std::nullopt},
                                                  {"/", "Root folder", std::nullopt}};
        EXPECT_EQ(splitWithoutPatterns.build(), plain) << name;
    }
}

TEST_F(SingboxConfigBuilderTest, DnsServerObjectsByTransport) {
    struct Case {
        const char* resolver;
        const char* bootstrapType;
        const char* remoteType;
    };
    // The encrypted resolvers keep their transport in both places. The plain one uses UDP when
    // asked directly and TCP when asked through the tunnel.
    for (const Case c : {Case{"google-doh", "https", "https"}, Case{"cloudflare-dot", "tls", "tls"},
                         Case{"yandex-dou", "udp", "tcp"}}) {
        const DnsResolverSpec& spec = DnsCatalog::spec(c.resolver);
        const Json plain = SingboxConfigBuilder::dnsServer(spec);
        // Whole objects are compared, so the direct form must have no "detour" member, while the
        // tunnel form must have exactly the one passed in.
        EXPECT_EQ(
            plain,
            (Json{{"type", c.bootstrapType}, {"tag", "remote"}, {"server", spec.servers[0]}}));
        EXPECT_EQ(SingboxConfigBuilder::bootstrapDnsServer(spec)["tag"], "bootstrap");
        EXPECT_EQ(SingboxConfigBuilder::tunnelDnsServer(spec, "x"),
                  (Json{{"type", c.remoteType},
                        {"tag", "remote"},
                        {"server", spec.servers[0]},
                        {"detour", "x"}}));
    }
}

}  // namespace
}  // namespace nimbra::vpn
