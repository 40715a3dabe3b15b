#include "Daemon/KillSwitch.hpp"
#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/ToolRun.hpp"

#include <gtest/gtest.h>

#include "tests/fakes/TempDir.hpp"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace nimbra::daemon {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using nimbra::test::TempDir;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(KillSwitchRules, RendersTheWholeTableInRuleOrder) {
    const auto text = KillSwitch::rules({"192.0.2.10", "2001:db8::10", "192.0.2.11"},
                                        {"192.0.2.53", "2001:db8::53"}, true);
    EXPECT_EQ(
        text,
        "# Nimbra VPN Kill Switch — файл пишет демон, правки затираются\n"
        "table inet eu.nimbra-vpn.mac\n"
        "delete table inet eu.nimbra-vpn.mac\n"
        "table inet eu.nimbra-vpn.mac {\n"
        "\tchain output {\n"
        "\t\ttype filter hook output priority filter; policy accept;\n"
        "\t\toifname \"lo\" accept\n"
        "\t\tip saddr 172.29.213.0/30 accept\n"
        "\t\tip6 saddr fdfe:dcba:9876::/126 accept\n"
        "\t\tip daddr 172.29.213.0/30 accept\n"
        "\t\tmeta l4proto { tcp, udp } ip daddr { 192.0.2.10, 192.0.2.11 } accept\n"
        "\t\tmeta l4proto { tcp, udp } ip6 daddr { 2001:db8::10 } accept\n"
        "\t\tmeta l4proto { tcp, udp } ip daddr { 192.0.2.53 } meta skgid 72977 accept\n"
        "\t\tmeta l4proto { tcp, udp } ip6 daddr { 2001:db8::53 } meta skgid 72977 accept\n"
        "\t\tmeta l4proto { tcp, udp } meta skgid 72977 accept\n"
        "\t\tmeta nfproto ipv4 udp sport 68 udp dport 67 accept\n"
        "\t\tmeta nfproto ipv6 udp sport 546 udp dport 547 accept\n"
        "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n"
        "\t\tmeta l4proto tcp th dport 53 reject with tcp reset\n"
        "\t\tmeta l4proto udp th dport 53 reject\n"
        "\t\tip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, "
        "255.255.255.255 } accept\n"
        "\t\tip6 daddr { fe80::/10, ff02::/16 } accept\n"
        "\t\tmeta l4proto tcp reject with tcp reset\n"
        "\t\treject\n"
        "\t}\n"
        "}\n");
}

TEST(KillSwitchRules, LeavesOutEmptySetsAndTheSplitRule) {
    const auto text = KillSwitch::rules({"192.0.2.10"}, {}, false);
    EXPECT_FALSE(contains(text, "{  }"));
    EXPECT_FALSE(contains(text, "ip6 daddr {  "));
    EXPECT_FALSE(contains(text, "meta skgid"));
    EXPECT_TRUE(contains(text, "ip daddr { 192.0.2.10 } accept\n"));
    EXPECT_FALSE(contains(text, "meta l4proto { tcp, udp } ip6 daddr"));
}

TEST(KillSwitchRules, ResolverThatIsAlsoAllowedStandsOnlyInTheOpenRule) {
    auto text = KillSwitch::rules({"192.0.2.10", "2001:db8::10"},
                                  {"192.0.2.10", "192.0.2.53", "2001:db8::10"}, false);
    EXPECT_TRUE(contains(text, "ip daddr { 192.0.2.10 } accept\n"));
    EXPECT_TRUE(contains(text, "ip daddr { 192.0.2.53 } meta skgid 72977 accept\n"));
    EXPECT_FALSE(contains(text, "ip6 daddr { 2001:db8::10 } meta skgid"));

    text = KillSwitch::rules({"192.0.2.10"}, {"192.0.2.10"}, false);
    EXPECT_FALSE(contains(text, "meta skgid"));
}

TEST(KillSwitchHosts, CollectsServersAndResolversByTheDocumentsRules) {
    const auto config = json::parse(R"({
        "outbounds": [
            {"tag": "proxy", "server": "vpn.example.net"},
            {"tag": "local", "server": "127.0.0.1"},
            {"tag": "local6", "server": "::1"},
            {"tag": "empty", "server": ""},
            {"tag": "number", "server": 5},
            {"tag": "again", "server": "vpn.example.net"}
        ],
        "endpoints": [
            {"peers": [{"address": "192.0.2.20"}, {"address": ""}, {"address": "2001:db8::20"}]},
            {"peers": "none"},
            {"peers": [{"address": "192.0.2.21"}, 7]}
        ],
        "dns": {"servers": [{"server": "192.0.2.53"}, {"server": "192.0.2.53"}, {"address": "x"}]},
        "route": {"rules": [
            {"outbound": "dns-direct", "override_address": "192.0.2.54"},
            {"outbound": "proxy", "override_address": "192.0.2.99"},
            {"outbound": "dns-direct", "override_address": "192.0.2.53"}
        ]}
    })");
    const auto hosts = KillSwitch::hosts(config);
    EXPECT_EQ(hosts.servers, (std::vector<std::string>{"vpn.example.net", "vpn.example.net",
                                                       "192.0.2.20", "2001:db8::20"}));
    EXPECT_EQ(hosts.resolvers, (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
}

TEST(KillSwitchHosts, ListsWithANonObjectElementCountAsAbsent) {
    const struct {
        const char* document;
    } cases[] = {
        {R"({"outbounds": [{"server": "192.0.2.1"}, "text"]})"},
        {R"({"outbounds": {"server": "192.0.2.1"}})"},
        {R"({"endpoints": [{"peers": [{"address": "192.0.2.1"}]}, null]})"},
        {R"({"dns": {"servers": [{"server": "192.0.2.1"}, 1]}, "route": {"rules": [[]]}})"},
        {R"({"dns": [], "route": "x"})"},
        {R"([1, 2])"},
    };
    for (const auto& c : cases) {
        const auto hosts = KillSwitch::hosts(json::parse(c.document));
        EXPECT_TRUE(hosts.servers.empty()) << c.document;
        EXPECT_TRUE(hosts.resolvers.empty()) << c.document;
    }
}

TEST(KillSwitchResolve, LiteralsResolveToThemselvesWithoutScope) {
    EXPECT_EQ(KillSwitch::resolve("192.0.2.7"), (std::vector<std::string>{"192.0.2.7"}));
    EXPECT_EQ(KillSwitch::resolve("2001:db8::7"), (std::vector<std::string>{"2001:db8::7"}));
    EXPECT_EQ(KillSwitch::resolve("2001:DB8:0:0::7"), (std::vector<std::string>{"2001:db8::7"}));
    EXPECT_EQ(KillSwitch::resolve("127.1"), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(KillSwitch::resolve("fe80::1%lo"), (std::vector<std::string>{"fe80::1"}));
    EXPECT_TRUE(KillSwitch::resolve("").empty());
}

TEST(KillSwitchRecord, RuleCountReadsOnlyAnIntegerOfAnObject) {
    TempDir dir;
    EXPECT_EQ(KillSwitch::ruleCount(dir.path), 0);
    const struct {
        const char* record;
        int count;
    } cases[] = {
        {R"({"token": "", "rules": 19, "since": 1.5})", 19},
        {R"({"rules": "19"})", 0},
        {R"({"rules": 19.5})", 0},
        {R"([19])", 0},
        {"not json", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        dir.put("killswitch.json", c.record);
        EXPECT_EQ(KillSwitch::ruleCount(dir.path), c.count) << c.record;
    }
}

TEST(KillSwitchRecord, CountsRulesOfAnNftListing) {
    EXPECT_EQ(
        KillSwitch::countRules(R"({"nftables": [{"metainfo": {}}, {"table": {}}, {"chain": {}},
        {"rule": {"chain": "output"}}, {"rule": {"chain": "output"}}]})"),
        2);
    EXPECT_EQ(KillSwitch::countRules("Error: No such file or directory\nlist table inet x\n"), 0);
    EXPECT_EQ(KillSwitch::countRules(""), 0);
    EXPECT_EQ(KillSwitch::countRules(R"({"nftables": [{"table": {}}]})"), 0);
}

TEST(ToolRun, CollectsStatusAndBothStreams) {
    auto run = platform::runTool("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "out\nerr\n");

    run = platform::runTool("/usr/bin/printf", {"\\377\\376"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
}

TEST(ToolRun, KilledToolGivesStatus128PlusSignal) {
    EXPECT_EQ(platform::runTool("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + SIGTERM);
}

TEST(ToolRun, MissingProgramGivesStatusMinusOneAndTheReason) {
    auto run = platform::runTool("/nonexistent/nft", {"list", "ruleset"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, "cannot start /nonexistent/nft: No such file or directory");
}

TEST(AtomicFile, ReplacesWithDefaultPermissionsAndLeavesNoTemporary) {
    TempDir dir;
    const auto file = dir.path / "killswitch.json";
    dir.put("killswitch.json", "old");
    const auto oldMask = umask(022);
    const auto error = platform::writeFileAtomically(file, "new content");
    umask(oldMask);
    ASSERT_FALSE(error) << error.message();
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "new content");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 1);

    fs::create_directory(dir.path / "taken");
    EXPECT_TRUE(platform::writeFileAtomically(dir.path / "taken", "x"));
    EXPECT_FALSE(platform::writeFileAtomically(dir.path / "missing" / "file", "x") ==
                 std::error_code());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 2);
}

TEST(AtomicFile, AskedModeHoldsWhateverTheUmask) {
    TempDir dir;
    const auto file = dir.path / "config.json";
    for (mode_t mask : {mode_t(0), mode_t(0277)}) {
        const auto oldMask = umask(mask);
        const auto error = platform::writeFileAtomically(file, "secret", {.mode = 0600});
        umask(oldMask);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << "umask " << mask;
    }
}

}  // namespace
}  // namespace nimbra::daemon
