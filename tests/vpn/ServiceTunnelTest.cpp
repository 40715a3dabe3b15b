/*
 * Checks the service tunnel list from its bytes to the engine document. Parsing turns JSON into a
 * set of domains and tunnels; the store saves such a list and falls back to a built-in file; the
 * plan filters and ranks the tunnels; the config turns ranked candidates into inbounds, outbounds
 * and rules. File tests work in a temporary directory, and the others are tables of plain values.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "App/VPN/ServiceTunnel.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::vpn {
namespace {

// Binary mode keeps the bytes as they are on disk, which the exact comparison after a save relies
// on.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The mask drops the file type bits and keeps the permissions together with the set-id and sticky
// bits. The zeroed struct makes a missing file read as mode 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

const Json vless = Json{{"type", "vless"}, {"server", "198.51.100.1"}};

// An expected value of nullopt means that the whole list is refused, not that it is empty.
struct ParseCase {
    const char* name;
    std::string bytes;
    std::optional<ServiceTunnelSet> expected;
};

// Bad entries are dropped one by one, and the list is refused only when no usable domain or no
// usable tunnel remains. A tunnel needs a non-empty string id and an outbound object with a
// non-empty type. Thus [1,"b.test","",null,"a.test"] becomes b.test, a.test, while ["",3] refuses
// the list even though its tunnel is good.
TEST(ServiceTunnelSet, ParsesLenientlyAndRejectsEmptyLists) {
    const std::vector<ParseCase> cases = {
        {"whole entry",
         R"({"domains":["a.test"],"tunnels":[{"id":"x","region":"ru","outbound":{"type":"vless","server":"198.51.100.1"}}],"extra":1})",
         ServiceTunnelSet{{"a.test"}, {{"x", "ru", vless}}}},
        {"non-strings and empty domains dropped, order kept",
         R"({"domains":[1,"b.test","",null,"a.test"],"tunnels":[{"id":"x","outbound":{"type":"t"}}]})",
         ServiceTunnelSet{{"b.test", "a.test"}, {{"x", "", {{"type", "t"}}}}}},
        {"region lower-cased; numeric region reads as empty",
         R"({"domains":["a"],"tunnels":[{"id":"x","region":"RU","outbound":{"type":"t"}},{"id":"y","region":7,"outbound":{"type":"t"}}]})",
         ServiceTunnelSet{{"a"}, {{"x", "ru", {{"type", "t"}}}, {"y", "", {{"type", "t"}}}}}},
        {"bad entries dropped, repeated ids kept",
         R"({"domains":["a"],"tunnels":[5,{"id":"","outbound":{"type":"t"}},{"id":"n","outbound":{"type":""}},
             {"id":"m","outbound":{"server":"s"}},{"id":"o","outbound":"vless"},{"id":3,"outbound":{"type":"t"}},
             {"id":"d","outbound":{"type":"t"}},{"id":"d","outbound":{"type":"u"}}]})",
         ServiceTunnelSet{{"a"}, {{"d", "", {{"type", "t"}}}, {"d", "", {{"type", "u"}}}}}},
        {"domains only empty strings or numbers",
         R"({"domains":["",3],"tunnels":[{"id":"x","outbound":{"type":"t"}}]})", std::nullopt},
        {"only tunnel has an empty type",
         R"({"domains":["a"],"tunnels":[{"id":"x","outbound":{"type":""}}]})", std::nullopt},
        {"domains not an array",
         R"({"domains":"a","tunnels":[{"id":"x","outbound":{"type":"t"}}]})", std::nullopt},
        {"tunnels missing", R"({"domains":["a"]})", std::nullopt},
        {"top-level array", R"([{"domains":["a"]}])", std::nullopt},
        {"top-level string", R"("x")", std::nullopt},
        {"malformed", R"({"domains":["a"],)", std::nullopt},
        {"empty bytes", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceTunnelSet::parse(c.bytes), c.expected) << c.name;
    }
}

// Guards the data file in the source tree: an edit that breaks its JSON or leaves fewer than two
// usable tunnels fails here.
TEST(ServiceTunnelSet, TheShippedListIsValid) {
    const auto shipped =
        ServiceTunnelSet::parse(readAll(NIMBRA_SOURCE_DIR "/App/VPN/data/service_tunnels.json"));
    ASSERT_TRUE(shipped);
    EXPECT_GE(shipped->tunnels.size(), 2u);
}

constexpr const char* listA =
    R"({"domains":["a.test"],"tunnels":[{"id":"a","outbound":{"type":"t"}}]})";
// The spaces after the colons are deliberate test data: a store that parsed and rewrote the JSON
// compactly would not give these bytes back.
constexpr const char* listB =
    R"({"domains": ["b.test"], "tunnels": [{"id": "b", "outbound": {"type": "t"}}]})";

// The directory must stay the first member, because the two paths are initialised from it in
// declaration order. Neither file exists at first, nor does the folder meant for the stored one.
struct Lists {
    nimbra::test::TempDir dir;
    std::filesystem::path stored = dir.path / "data" / "eu.nimbra-vpn.mac" / "service_tunnels.json";
    std::filesystem::path builtinFile = dir.path / "builtin.json";
};

TEST(ServiceTunnels, SaveKeepsTheExactBytesPrivateAndRefusesAnInvalidList) {
    Lists lists;
    const ServiceTunnels tunnels(lists.stored, lists.builtinFile);
    // With neither a stored nor a built-in file the result is empty, not an exception.
    EXPECT_FALSE(tunnels.current());

    tunnels.save(listB);
    EXPECT_EQ(readAll(lists.stored), listB);
    EXPECT_EQ(modeOf(lists.stored), 0600u);
    // The folder did not exist before the save, so this is the mode the store itself gives it.
    EXPECT_EQ(modeOf(lists.stored.parent_path()), 0700u);
    ASSERT_TRUE(tunnels.current());
    EXPECT_EQ(tunnels.current()->tunnels.at(0).id, "b");

    // Both lists are refused, the first because its domains hold nothing but an empty string and a
    // number, the second because it is an array. The earlier good copy must survive them byte for
    // byte.
    tunnels.save(R"({"domains":["", 1],"tunnels":[{"id":"c","outbound":{"type":"t"}}]})");
    tunnels.save("[]");
    EXPECT_EQ(readAll(lists.stored), listB);

    tunnels.save(listA);
    EXPECT_EQ(tunnels.current()->tunnels.at(0).id, "a");
    // Written aside and renamed: nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(lists.stored.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

// One object is kept through the whole test, because the point is what it remembers between calls:
// the built-in list, but not the stored one.
TEST(ServiceTunnels, FallsBackToTheBuiltinListReadOnce) {
    Lists lists;
    lists.dir.put("builtin.json", listA);
    const ServiceTunnels tunnels(lists.stored, lists.builtinFile);
    ASSERT_TRUE(tunnels.current());
    EXPECT_EQ(tunnels.current()->tunnels.at(0).id, "a");

    // A corrupt stored copy falls back silently; the stored file is read at every use.
    std::filesystem::create_directories(lists.stored.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next read. Opening it again truncates, so listB replaces the corrupt text instead of
    // following it.
    std::ofstream(lists.stored) << "{corrupt";
    EXPECT_EQ(tunnels.current()->tunnels.at(0).id, "a");
    std::ofstream(lists.stored) << listB;
    EXPECT_EQ(tunnels.current()->tunnels.at(0).id, "b");

    // The built-in list is kept from its first reading.
    std::filesystem::remove(lists.stored);
    // An empty object is not a valid list, so still getting "a" shows that the built-in file was
    // not read again.
    lists.dir.put("builtin.json", "{}");
    EXPECT_EQ(tunnels.current()->tunnels.at(0).id, "a");
}

// A list in the executable's own folder wins. Without one, the path under the sibling share folder
// is returned even though nothing exists there yet.
TEST(ServiceTunnels, BuiltinListIsFoundBesideTheExecutable) {
    nimbra::test::TempDir dir;
    std::filesystem::create_directories(dir.path / "bin");
    EXPECT_EQ(ServiceTunnels::builtinFileBeside(dir.path / "bin"),
              dir.path / "share" / "nimbra-vpn" / "service_tunnels.json");
    dir.put("bin/service_tunnels.json", listA);
    EXPECT_EQ(ServiceTunnels::builtinFileBeside(dir.path / "bin"),
              dir.path / "bin" / "service_tunnels.json");
}

ServiceTunnel variant(const std::string& id, const std::string& region) {
    return {id, region, {{"type", "t"}}};
}

// Reduces a plan to its ids, so a table row can state the expected order briefly. Repeated ids
// stay visible.
std::vector<std::string> ids(const std::vector<ServiceTunnel>& tunnels) {
    std::vector<std::string> out;
    for (const auto& t : tunnels) out.push_back(t.id);
    return out;
}

struct OrderCase {
    const char* name;
    std::vector<ServiceTunnel> tunnels;
    std::optional<std::string> country;
    std::optional<std::string> lastGood;
    std::string timeZone;
    std::vector<std::string> expected;
};

// The country filters first; then the last good id leads, the region favoured by the time zone
// follows, and the original position breaks ties. With no country, last good D and Europe/Moscow,
// D leads, A and C follow as ru, and B comes last: D, A, C, B.
TEST(ServiceTunnelPlan, FiltersByCountryThenRanksLastGoodRegionAndPosition) {
    const std::vector<ServiceTunnel> abcd = {variant("A", "ru"), variant("B", "cn"),
                                             variant("C", "ru"), variant("D", "cn")};
    // The filter outranks the rest: under RU the last good B is gone even with a Chinese zone. It
    // is dropped when it would leave nothing, as with RU and no ru variant. DE filters nothing.
    // Zones other than the Chinese ones tried here, including an empty one and the lower-case
    // spelling, favour ru.
    const std::vector<OrderCase> cases = {
        {"china, last good D", abcd, "CN", "D", "Asia/Shanghai", {"D", "B"}},
        {"other country, other zone",
         abcd,
         "DE",
         std::nullopt,
         "Europe/Berlin",
         {"A", "C", "B", "D"}},
        {"no country, china zone",
         abcd,
         std::nullopt,
         std::nullopt,
         "Asia/Urumqi",
         {"B", "D", "A", "C"}},
        {"lower-case cn filters", abcd, "cn", std::nullopt, "Europe/Moscow", {"B", "D"}},
        {"RU keeps ru", abcd, "RU", "B", "Asia/Shanghai", {"A", "C"}},
        {"RU without ru variants keeps all",
         {variant("B", "cn"), variant("E", "")},
         "RU",
         std::nullopt,
         "UTC",
         {"B", "E"}},
        {"last good removed by the filter ranks nothing first",
         abcd,
         "CN",
         "A",
         "Europe/Moscow",
         {"B", "D"}},
        {"last good leads across regions",
         abcd,
         std::nullopt,
         "D",
         "Europe/Moscow",
         {"D", "A", "C", "B"}},
        {"repeated last good ids both lead, in order",
         {variant("X", ""), variant("L", "cn"), variant("Y", "ru"), variant("L", "")},
         std::nullopt,
         "L",
         "Europe/Moscow",
         {"L", "L", "Y", "X"}},
        {"empty region never preferred",
         {variant("E", ""), variant("R", "ru")},
         std::nullopt,
         std::nullopt,
         "",
         {"R", "E"}},
        {"zone match is exact",
         abcd,
         std::nullopt,
         std::nullopt,
         "asia/shanghai",
         {"A", "C", "B", "D"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(ServiceTunnelPlan::order(c.tunnels, c.country, c.lastGood, c.timeZone)),
                  c.expected)
            << c.name;
    }
}

// The position in the candidate list ties the parts together: the second candidate listens on
// svc-in-1, and its rule sends the listed domains to svc-out-1. Other destinations go direct.
TEST(ServiceTunnelConfig, BuildsOneProxyInboundRuleAndOutboundPerCandidate) {
    const Json dns = {{"type", "https"}, {"tag", "remote"}, {"server", "dns.google"}};
    // The first outbound brings its own tag, which must be replaced so that the rule can find it,
    // while other fields such as detour are kept.
    const std::vector<ServiceTunnelCandidate> candidates = {
        {{"a", "ru", {{"type", "vless"}, {"tag", "theirs"}, {"detour", "x"}}}, 41001, "ua", "pa"},
        {{"b", "cn", {{"type", "trojan"}}}, 41002, "ub", "pb"},
    };
    const Json expected = Json::parse(R"({
      "log": {"disabled": true},
      "dns": {"servers": [{"type": "https", "tag": "remote", "server": "dns.google"}]},
      "inbounds": [
        {"type": "mixed", "tag": "svc-in-0", "listen": "127.0.0.1", "listen_port": 41001,
         "users": [{"username": "ua", "password": "pa"}]},
        {"type": "mixed", "tag": "svc-in-1", "listen": "127.0.0.1", "listen_port": 41002,
         "users": [{"username": "ub", "password": "pb"}]}],
      "outbounds": [
        {"type": "vless", "tag": "svc-out-0", "detour": "x"},
        {"type": "trojan", "tag": "svc-out-1"},
        {"type": "direct", "tag": "direct"}],
      "route": {
        "rules": [
          {"inbound": ["svc-in-0"], "domain_suffix": ["b.test", "a.test"], "action": "route",
           "outbound": "svc-out-0"},
          {"inbound": ["svc-in-1"], "domain_suffix": ["b.test", "a.test"], "action": "route",
           "outbound": "svc-out-1"}],
        "final": "direct",
        "default_domain_resolver": "remote"}
    })");
    EXPECT_EQ(ServiceTunnelConfig::build(candidates, {"b.test", "a.test"}, dns), expected);
}

// With no candidates the document keeps its five top-level parts, with empty lists and the direct
// outbound, so its shape does not depend on the number of tunnels.
TEST(ServiceTunnelConfig, EmptyCandidatesAndResolverTag) {
    const Json none =
        ServiceTunnelConfig::build({}, {"a.test"}, {{"type", "udp"}, {"tag", "dns-x"}});
    EXPECT_EQ(none["inbounds"], Json::array());
    EXPECT_EQ(none["route"]["rules"], Json::array());
    EXPECT_EQ(none["outbounds"], Json::parse(R"([{"type": "direct", "tag": "direct"}])"));
    EXPECT_EQ(none["route"]["default_domain_resolver"], "dns-x");
    EXPECT_EQ(none.size(), 5u);

    // A tag that is a number cannot name a resolver, so the default name "remote" is used instead.
    const Json untagged = ServiceTunnelConfig::build({}, {"a.test"}, {{"type", "udp"}, {"tag", 3}});
    EXPECT_EQ(untagged["route"]["default_domain_resolver"], "remote");
}

// The same variant and port are passed twice, so a difference between the results can come only
// from the fresh credentials. The port is carried over unchanged.
TEST(ServiceTunnelCandidate, EachStartGetsItsOwnProxyUser) {
    const auto one = ServiceTunnelCandidate::withFreshUser(variant("a", ""), 41001);
    const auto two = ServiceTunnelCandidate::withFreshUser(variant("a", ""), 41001);
    EXPECT_EQ(one.username.size(), 12u);
    EXPECT_EQ(one.password.size(), 32u);
    EXPECT_NE(one.username, two.username);
    EXPECT_NE(one.password, two.password);
    EXPECT_EQ(one.port, 41001);
}

}  // namespace
}  // namespace nimbra::vpn
