// The systemd-resolved backend against a stand-in resolve1 service on a private bus of its own.
// The kernel's links are given by the test; tests/netns runs the same against real links.
#include "Daemon/SystemDNS.hpp"
#include "tests/fakes/FakeResolved.hpp"
#include "tests/fakes/TempDir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace nimbra::daemon {
namespace {

namespace fs = std::filesystem;
using test::FakeLink;
using test::LinkCall;
using ::testing::_;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

constexpr int kTunnel = 9;

class SystemDnsResolvedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.start(dir.path)) GTEST_SKIP() << "dbus-daemon cannot be started";
        workDir = dir.path / "work";
        fs::create_directories(workDir);
        fake.links[2] = {{"192.168.1.1"}, {{"home.arpa", false}, {"corp.example", true}}, true};
        fake.links[3] = {};
        fake.links[kTunnel] = {};
        fake.start(bus.address);
        ASSERT_TRUE(fake.running());
        kernelLinks = {{2, "eth0", {"192.168.1.20/24"}},
                       {3, "wlan0", {}},
                       {5, "docker0", {"172.17.0.1/16"}},  // resolved does not know it
                       {kTunnel, "nimbra-tun0", {"172.29.213.1/30"}}};

        // resolv.conf names resolved's stub, so resolved is the one to switch.
        std::ofstream(stubResolvConf()) << kStub;
        options.resolvConfPath = stubResolvConf();
        options.openBus = [this] { return bus.connect(); };
        options.listLinks = [this] { return kernelLinks; };
    }

    void TearDown() override {
        fake.stop();
        EXPECT_EQ(slurpFile(stubResolvConf()), kStub);
    }

    // A daemon's view; a new one is the next start after a crash.
    std::unique_ptr<SystemDNS> systemDns() {
        return std::make_unique<SystemDNS>(SystemDNS::Options{
            workDir, options, [this](const std::string& line) { logs.push_back(line); }});
    }
    // On the tunnel resolver for every name, those under eth0's domains too.
    bool onTunnel(int index, std::vector<std::pair<std::string, bool>> domains = {
                                 {".", true}, {"home.arpa", true}, {"corp.example", true}}) {
        return fake.link(index) ==
               FakeLink{{"172.29.213.1"}, domains, /*defaultRoute=*/true, false};
    }
    static std::vector<LinkCall> pointing(int index) {
        return {{"SetLinkDNS", index}, {"SetLinkDomains", index}, {"SetLinkDefaultRoute", index}};
    }
    void setTunnelLink(int index, const std::string& name, const std::string& address) {
        kernelLinks.back() = {index, name, {address}};
    }
    static bool never() { return false; }
    fs::path backup() const { return workDir / SystemDNS::backupFileName; }
    fs::path stubResolvConf() const { return dir.path / "stub-resolv.conf"; }
    static std::string slurpFile(const fs::path& path) {
        return std::string(std::istreambuf_iterator<char>(std::ifstream(path).rdbuf()), {});
    }
    static constexpr const char* kStub = "nameserver 127.0.0.53\noptions edns0 trust-ad\n";

    test::TempDir dir;
    test::PrivateBus bus;
    test::FakeResolved fake;
    fs::path workDir;
    std::vector<NetworkLink> kernelLinks;
    DnsBackendOptions options;
    std::vector<std::string> logs;
};

TEST_F(SystemDnsResolvedTest, ApplySetsTheTunnelLinkAloneAndRestoreRevertsIt) {
    const FakeLink eth0 = fake.link(2);
    auto dns = systemDns();

    DnsResult applied = dns->apply(never);
    EXPECT_TRUE(applied.ok) << applied.reason;
    EXPECT_EQ(dns->lastBackend(), "resolved");
    EXPECT_TRUE(onTunnel(kTunnel));
    EXPECT_EQ(fake.recordedCalls(), pointing(kTunnel)) << "physical links are left alone";
    EXPECT_EQ(fake.link(2), eth0) << "their servers and search domains too";
    EXPECT_EQ(fake.link(3), FakeLink{});
    EXPECT_EQ(fake.flushes, 1);
    EXPECT_THAT(logs, Contains(HasSubstr("dns: system DNS → 172.29.213.1 for 1 service(s) in ")));
    EXPECT_THAT(logs, Not(Contains(HasSubstr("not applied"))));

    auto saved = nlohmann::json::parse(std::ifstream(backup()));
    EXPECT_EQ(saved["backend"], "resolved");
    EXPECT_EQ(saved["services"].size(), 1u);
    EXPECT_TRUE(saved["services"].contains("nimbra-tun0"));

    EXPECT_TRUE(dns->restore().ok);
    EXPECT_EQ(fake.recordedCalls().back(), LinkCall("RevertLink", kTunnel));
    EXPECT_EQ(fake.link(kTunnel), FakeLink{});
    EXPECT_EQ(fake.link(2), eth0);
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_EQ(fake.flushes, 2);
    EXPECT_EQ(logs.back(), "dns: system DNS restored for 1 service(s)");
}

TEST_F(SystemDnsResolvedTest, TunnelLinkIsFoundByItsNameOrItsAddress) {
    const struct {
        const char* name;
        const char* address;
    } cases[] = {{"nimbra-tun0", "10.9.0.1/24"}, {"tun7", "172.29.213.1/30"}};
    for (const auto& link : cases) {
        SCOPED_TRACE(link.name);
        setTunnelLink(kTunnel, link.name, link.address);
        {
            std::lock_guard guard(fake.mutex);
            fake.calls.clear();
        }
        auto dns = systemDns();
        EXPECT_TRUE(dns->apply(never).ok);
        EXPECT_EQ(fake.recordedCalls(), pointing(kTunnel));
        EXPECT_TRUE(nlohmann::json::parse(std::ifstream(backup()))["services"].contains(link.name));
        EXPECT_TRUE(dns->restore().ok);
        EXPECT_EQ(fake.recordedCalls().back(), LinkCall("RevertLink", kTunnel));
    }
}

TEST_F(SystemDnsResolvedTest, ApplyWaitsForTheLinkTheEngineBringsUp) {
    const NetworkLink tunnel = kernelLinks.back();
    kernelLinks.pop_back();
    fake.links.erase(kTunnel);
    // The engine creates the link a moment after it starts, and resolved learns of it later still.
    int asked = 0;
    auto engineStarting = [&] {
        ++asked;
        if (asked == 2) kernelLinks.push_back(tunnel);
        if (asked == 4) {
            std::lock_guard guard(fake.mutex);
            fake.links[kTunnel] = {};
        }
        return false;
    };
    auto dns = systemDns();
    EXPECT_TRUE(dns->apply(engineStarting).ok);
    EXPECT_GE(asked, 4);
    EXPECT_TRUE(onTunnel(kTunnel));
    EXPECT_TRUE(dns->restore().ok);
}

TEST_F(SystemDnsResolvedTest, NoTunnelLinkLeavesEverythingUntouched) {
    // A link in another range is not the tunnel's.
    setTunnelLink(kTunnel, "tun8", "172.29.213.5/30");
    options.tunnelWait = std::chrono::milliseconds(100);
    auto dns = systemDns();
    DnsResult applied = dns->apply(never);
    EXPECT_FALSE(applied.ok);
    EXPECT_THAT(applied.reason, HasSubstr("no link named nimbra-tun0 or holding 172.29.213.1/30"));
    EXPECT_THAT(logs, ElementsAre("dns: no network services found — system DNS left untouched"));
    EXPECT_THAT(fake.recordedCalls(), IsEmpty());
    EXPECT_FALSE(fs::exists(backup()));

    // A disconnect while waiting ends the wait without a word.
    logs.clear();
    options.tunnelWait = std::chrono::hours(1);
    EXPECT_FALSE(systemDns()->apply([] { return true; }).ok);
    EXPECT_THAT(logs, IsEmpty());
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SystemDnsResolvedTest, ReapplyResetsTheTunnelLinkAndNeverTouchesOthers) {
    auto dns = systemDns();
    ASSERT_TRUE(dns->apply(never).ok);
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{0, 1, 1, {}}));

    // The engine made its link again (a new index, no settings) and a new network came up.
    setTunnelLink(10, "nimbra-tun0", "172.29.213.1/30");
    kernelLinks.insert(kernelLinks.begin(), NetworkLink{7, "usb0", {"10.7.0.2/24"}});
    {
        std::lock_guard guard(fake.mutex);
        fake.links.erase(kTunnel);
        fake.links[7] = {{"10.7.0.1"}, {}, true};
        fake.links[10] = {};
        fake.calls.clear();
    }
    logs.clear();
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{1, 1, 1, {}}));
    EXPECT_TRUE(onTunnel(10));
    EXPECT_EQ(fake.link(7), (FakeLink{{"10.7.0.1"}, {}, true, false}));
    EXPECT_THAT(logs, ElementsAre("dns: network change — system DNS → 172.29.213.1 for 0 new "
                                  "and 1 reset service(s)"));

    // Servers alone are not enough: without the default route other links would still answer.
    {
        std::lock_guard guard(fake.mutex);
        fake.links[10].defaultRoute = false;
    }
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{1, 1, 1, {}}));
    EXPECT_TRUE(onTunnel(10));
    EXPECT_THAT(fake.recordedCalls(), Each(Pair(_, 10)));

    EXPECT_TRUE(dns->restore().ok);
    EXPECT_EQ(fake.recordedCalls().back(), LinkCall("RevertLink", 10));
}

TEST_F(SystemDnsResolvedTest, RefusedChangeCarriesResolvedsReason) {
    {
        std::lock_guard guard(fake.mutex);
        fake.links[kTunnel].refuse = true;
    }
    auto dns = systemDns();
    DnsResult applied = dns->apply(never);
    EXPECT_FALSE(applied.ok);
    EXPECT_EQ(applied.reason,
              "nimbra-tun0: SetLinkDNS: org.freedesktop.resolve1.LinkBusy: Link is managed.");
    EXPECT_THAT(logs, Contains("dns: systemd-resolved refused the change for 1 of 1 service(s): " +
                               applied.reason));
    EXPECT_THAT(logs, Contains("dns: not applied to 1 of 1 service(s)"));
    logs.clear();
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{0, 0, 1, applied.reason}));
    EXPECT_THAT(logs, Contains("dns: not applied to 1 of 1 service(s)"));
}

TEST_F(SystemDnsResolvedTest, NextStartRevertsTheLinkOrDropsTheBackupWhenTheLinkIsGone) {
    ASSERT_TRUE(systemDns()->apply(never).ok);
    // The daemon crashed; the next one repairs at start-up.
    logs.clear();
    EXPECT_TRUE(systemDns()->restoreIfStale().ok);
    EXPECT_EQ(logs.front(), "dns: backup from a previous session found — restoring");
    EXPECT_EQ(fake.recordedCalls().back(), LinkCall("RevertLink", kTunnel));
    EXPECT_FALSE(fs::exists(backup()));

    // Crashed again while resolved was restarting: the link cannot be reverted yet.
    ASSERT_TRUE(systemDns()->apply(never).ok);
    fake.stop();
    DnsResult repaired = systemDns()->restoreIfStale();
    EXPECT_FALSE(repaired.ok);
    EXPECT_THAT(repaired.reason, HasSubstr("RevertLink"));
    EXPECT_TRUE(fs::exists(backup()));
    EXPECT_THAT(logs.back(), HasSubstr("dns: system DNS restored for 0 of 1 service(s) — backup "
                                       "kept for the next try: nimbra-tun0: RevertLink: "));

    // At the start after that the engine's link is gone, and its settings with it.
    kernelLinks.pop_back();
    const size_t callsBefore = fake.recordedCalls().size();
    EXPECT_TRUE(systemDns()->restoreIfStale().ok);
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_EQ(fake.recordedCalls().size(), callsBefore);
}

TEST_F(SystemDnsResolvedTest, BackendIsResolvConfWhenNoResolvedAnswers) {
    fake.stop();
    fs::path resolvConf = dir.path / "resolv.conf";
    std::ofstream(resolvConf) << "nameserver 192.168.1.1\n";
    options.resolvConfPath = resolvConf;  // a bus, but nobody owns resolve1

    EXPECT_TRUE(systemDns()->apply(never).ok);
    auto dns = systemDns();
    // While the backup exists it names the backend, even once resolved answers again.
    fake.start(bus.address);
    EXPECT_TRUE(dns->restore().ok);
    EXPECT_EQ(dns->lastBackend(), "resolv.conf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(resolvConf).rdbuf()), {}),
              "nameserver 192.168.1.1\n");
    EXPECT_THAT(fake.recordedCalls(), IsEmpty());
    fs::remove(resolvConf);
}

TEST_F(SystemDnsResolvedTest, NamesUnderOtherLinksDomainsAlsoGoThroughTheTunnel) {
    {
        std::lock_guard guard(fake.mutex);
        fake.globalDomains = {{"corp.example", true}, {"lab.example", false}};
        // Another link's "~." adds nothing: the tunnel's own covers it.
        fake.links[3].domains = {{".", true}};
    }
    const FakeLink eth0 = fake.link(2);
    auto dns = systemDns();
    ASSERT_TRUE(dns->apply(never).ok);
    EXPECT_TRUE(onTunnel(
        kTunnel,
        {{".", true}, {"corp.example", true}, {"lab.example", true}, {"home.arpa", true}}));
    EXPECT_EQ(fake.link(2), eth0) << "the other links keep their domains";
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{0, 1, 1, {}})) << "its own domains are not others'";

    // A DHCP renewal gives eth0 a new search domain: the next network change takes it in.
    {
        std::lock_guard guard(fake.mutex);
        fake.links[2].domains.emplace_back("office.example", false);
    }
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{1, 1, 1, {}}));
    EXPECT_TRUE(onTunnel(kTunnel, {{".", true},
                                   {"corp.example", true},
                                   {"lab.example", true},
                                   {"home.arpa", true},
                                   {"office.example", true}}));

    EXPECT_TRUE(dns->restore().ok);
    EXPECT_EQ(fake.link(kTunnel), FakeLink{});

    // After a crash the next start reverts them with the rest of the link.
    ASSERT_TRUE(systemDns()->apply(never).ok);
    ASSERT_NE(fake.link(kTunnel), FakeLink{});
    EXPECT_TRUE(systemDns()->restoreIfStale().ok);
    EXPECT_EQ(fake.link(kTunnel), FakeLink{});
    EXPECT_FALSE(fs::exists(backup()));
}

// resolved answers, but resolv.conf is a network manager's own file: programs reading it would
// never ask resolved, so the file is what gets switched.
TEST_F(SystemDnsResolvedTest, ForeignResolvConfIsSwitchedEvenWhenResolvedAnswers) {
    const fs::path resolvConf = dir.path / "resolv.conf";
    const std::string foreign = "# Generated by NetworkManager\nnameserver 192.168.1.1\n";
    std::ofstream(resolvConf) << foreign;
    options.resolvConfPath = resolvConf;

    auto dns = systemDns();
    EXPECT_TRUE(dns->apply(never).ok);
    EXPECT_EQ(dns->lastBackend(), "resolv.conf");
    EXPECT_THAT(slurpFile(resolvConf), HasSubstr("nameserver 172.29.213.1\n"));
    EXPECT_THAT(fake.recordedCalls(), IsEmpty());
    EXPECT_TRUE(dns->restore().ok);
    EXPECT_EQ(slurpFile(resolvConf), foreign);
}

}  // namespace
}  // namespace nimbra::daemon
