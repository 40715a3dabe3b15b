// System DNS at its real default path, /etc/resolv.conf, inside private mount namespaces where
// that path is a temporary file or directory of the test's own. Every step runs in a child of its
// own, so a step that ends without restoring is a daemon that crashed.
// And on systemd-resolved (a stand-in on a private bus) with real links in a network namespace
// of the test's own: the engine's tun link and a "physical" dummy link.
#include "Daemon/SystemDNS.hpp"
#include "tests/fakes/FakeResolved.hpp"
#include "tests/fakes/TempDir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <thread>

namespace nimbra::daemon {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kNoNamespace = 77;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string kOriginal = "# from DHCP\nsearch lan\nnameserver 192.168.7.1\noptions ndots:2";
const std::string kStub = "nameserver 127.0.0.53\noptions edns0 trust-ad\n";

class SystemDnsNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
        char pattern[] = "/tmp/nimbra-dns-ns-XXXXXX";
        root = mkdtemp(pattern);
        workDir = root / "work";
        fs::create_directories(workDir);
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }

    // Runs `step` in a child whose `mountPoint` shows `source`; nothing of the host is changed.
    void inNamespace(const fs::path& source, const fs::path& mountPoint,
                     const std::function<void(SystemDNS&)>& step) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Any failure before the bind mount is in place must end the child untouched.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(kNoNamespace);
            DnsBackendOptions options = defaultDnsBackendOptions();
            options.openBus = [] { return nullptr; };  // never the host's resolved
            SystemDNS dns({workDir, options, [](const std::string&) {}});
            step(dns);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == kNoNamespace)
            GTEST_SKIP() << "a private mount namespace cannot be made here";
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    fs::path root, workDir;
};

TEST_F(SystemDnsNamespaceTest, BindMountedResolvConfIsSwitchedAndRestoredAlsoAfterACrash) {
    const fs::path file = root / "resolv.conf";
    std::ofstream(file, std::ios::binary) << kOriginal;
    const fs::path etcResolvConf = "/etc/resolv.conf";
    auto apply = [](SystemDNS& dns) { dns.apply([] { return false; }); };

    inNamespace(file, etcResolvConf, apply);
    if (IsSkipped()) return;
    std::string switched = slurp(file);
    EXPECT_THAT(switched, HasSubstr("\nnameserver 172.29.213.1\n"));
    EXPECT_THAT(switched, Not(HasSubstr("192.168.7.1")));
    EXPECT_TRUE(fs::exists(workDir / SystemDNS::backupFileName));

    inNamespace(file, etcResolvConf, [](SystemDNS& dns) { dns.restore(); });
    EXPECT_EQ(slurp(file), kOriginal);
    EXPECT_FALSE(fs::exists(workDir / SystemDNS::backupFileName));

    // The daemon dies after switching; the next one repairs at start-up.
    inNamespace(file, etcResolvConf, apply);
    EXPECT_THAT(slurp(file), HasSubstr("nameserver 172.29.213.1"));
    inNamespace(file, etcResolvConf, [](SystemDNS& dns) { dns.restoreIfStale(); });
    EXPECT_EQ(slurp(file), kOriginal);
    EXPECT_FALSE(fs::exists(workDir / SystemDNS::backupFileName));
}

TEST_F(SystemDnsNamespaceTest, SymlinkedResolvConfStaysASymlink) {
    // The namespace's /etc is this directory; its resolv.conf links to a file elsewhere in it.
    const fs::path etc = root / "etc";
    fs::create_directories(etc / "stub");
    std::ofstream(etc / "stub" / "resolv.conf", std::ios::binary) << kOriginal;
    fs::create_symlink("/etc/stub/resolv.conf", etc / "resolv.conf");

    inNamespace(etc, "/etc", [](SystemDNS& dns) { dns.apply([] { return false; }); });
    if (IsSkipped()) return;
    EXPECT_TRUE(fs::is_symlink(etc / "resolv.conf"));
    EXPECT_THAT(slurp(etc / "stub" / "resolv.conf"), HasSubstr("nameserver 172.29.213.1"));

    inNamespace(etc, "/etc", [](SystemDNS& dns) { dns.restoreIfStale(); });
    EXPECT_TRUE(fs::is_symlink(etc / "resolv.conf"));
    EXPECT_EQ(fs::read_symlink(etc / "resolv.conf"), "/etc/stub/resolv.conf");
    EXPECT_EQ(slurp(etc / "stub" / "resolv.conf"), kOriginal);
}

// Runs `args` to its end; its exit status.
int runTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SystemDnsResolvedNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
        if (!bus.start(dir.path)) GTEST_SKIP() << "dbus-daemon cannot be started";
        fake.knowsEveryLink = true;
        fake.start(bus.address);
        ASSERT_TRUE(fake.running());
        workDir = dir.path / "work";
        fs::create_directories(workDir);
        std::ofstream(stubResolvConf()) << kStub;
        std::ofstream(dir.path / "engine.json")
            << nlohmann::json{{"inbounds",
                               {{{"type", "tun"},
                                 {"tag", "tun-in"},
                                 {"interface_name", "nimbra-tun0"},
                                 {"address", {"172.29.213.1/30", "fdfe:dcba:9876::1/126"}},
                                 {"mtu", 1400}}}}};
    }
    void TearDown() override {
        stopEngine(SIGTERM);
        fake.stop();
    }

    // Runs `body` on a thread of its own in a new network namespace; the namespace goes with
    // the thread and whatever it started.
    void inNetworkNamespace(const std::function<void()>& body) {
        bool entered = false;
        std::thread([&] {
            if (::unshare(CLONE_NEWNET) != 0) return;
            entered = true;
            body();
            stopEngine(SIGTERM);
        }).join();
        if (!entered) GTEST_SKIP() << "a network namespace cannot be made here";
    }

    void startEngine() {
        const std::string config = (dir.path / "engine.json").string();
        const std::string dataDir = dir.path.string();
        const char* argv[] = {NIMBRA_FAKE_SINGBOX_BIN, "run",  "-c", config.c_str(), "-D",
                              dataDir.c_str(),         nullptr};
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_t output;
        posix_spawn_file_actions_init(&output);
        posix_spawn_file_actions_adddup2(&output, pipe[1], 1);
        ASSERT_EQ(posix_spawn(&engine, argv[0], &output, nullptr, const_cast<char* const*>(argv),
                              environ),
                  0);
        posix_spawn_file_actions_destroy(&output);
        ::close(pipe[1]);
        engineOutput = pipe[0];
    }
    // Whether the engine reported its start, by which its interface is configured.
    bool engineStarted() {
        std::string output;
        char buffer[512];
        for (ssize_t n; (n = ::read(engineOutput, buffer, sizeof buffer)) > 0;) {
            output.append(buffer, static_cast<size_t>(n));
            if (output.find("sing-box started") != std::string::npos) return true;
        }
        return false;
    }
    void stopEngine(int signal) {
        if (engineOutput >= 0) ::close(std::exchange(engineOutput, -1));
        if (engine <= 0) return;
        ::kill(engine, signal);
        ::waitpid(engine, nullptr, 0);
        engine = -1;
    }

    // A daemon's view; a new one is the next start after a crash.
    std::unique_ptr<SystemDNS> systemDns() {
        DnsBackendOptions options = defaultDnsBackendOptions();
        // resolved's stub, so resolved is the one to switch; the file itself stays as it is.
        options.resolvConfPath = stubResolvConf();
        options.openBus = [this] { return bus.connect(); };
        return std::make_unique<SystemDNS>(
            SystemDNS::Options{workDir, options, [](const std::string&) {}});
    }
    std::vector<test::LinkCall> takeCalls() {
        std::lock_guard guard(fake.mutex);
        return std::exchange(fake.calls, {});
    }
    fs::path backup() const { return workDir / SystemDNS::backupFileName; }
    fs::path stubResolvConf() const { return dir.path / "stub-resolv.conf"; }

    test::TempDir dir;
    test::PrivateBus bus;
    test::FakeResolved fake;
    fs::path workDir;
    pid_t engine = -1;
    int engineOutput = -1;
};

TEST_F(SystemDnsResolvedNamespaceTest, OnlyTheEnginesTunLinkIsSetAndItIsRevertedOrGone) {
    inNetworkNamespace([&] {
        // A dummy link where the kernel has the module, else one end of a veth pair.
        if (runTool({"/usr/sbin/ip", "link", "add", "eth0", "type", "dummy"}) != 0) {
            ASSERT_EQ(runTool({"/usr/sbin/ip", "link", "add", "eth0", "type", "veth", "peer",
                               "name", "eth1"}),
                      0);
        }
        ASSERT_EQ(runTool({"/usr/sbin/ip", "address", "add", "192.168.7.2/24", "dev", "eth0"}), 0);
        ASSERT_EQ(runTool({"/usr/sbin/ip", "link", "set", "eth0", "up"}), 0);
        const int physical = static_cast<int>(if_nametoindex("eth0"));

        // apply comes right after the engine's start and waits for its link.
        startEngine();
        auto dns = systemDns();
        DnsResult applied = dns->apply([] { return false; });
        ASSERT_TRUE(applied.ok) << applied.reason;
        const int tunnel = static_cast<int>(if_nametoindex("nimbra-tun0"));
        ASSERT_GT(tunnel, 0);
        EXPECT_NE(tunnel, physical);
        EXPECT_EQ(takeCalls(), (std::vector<test::LinkCall>{{"SetLinkDNS", tunnel},
                                                            {"SetLinkDomains", tunnel},
                                                            {"SetLinkDefaultRoute", tunnel}}));
        EXPECT_EQ(fake.link(tunnel),
                  (test::FakeLink{{"172.29.213.1"}, {{".", true}}, true, false}));
        EXPECT_EQ(fake.link(physical), test::FakeLink{});
        // The link is the one the engine document describes.
        ASSERT_TRUE(engineStarted());
        std::vector<std::string> addresses;
        for (const auto& link : listNetworkLinks())
            if (link.index == tunnel) addresses = link.addresses;
        EXPECT_EQ(addresses, std::vector<std::string>{"172.29.213.1/30"});
        ifreq request{};
        std::strncpy(request.ifr_name, "nimbra-tun0", IFNAMSIZ - 1);
        int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::ioctl(probe, SIOCGIFMTU, &request), 0);
        ::close(probe);
        EXPECT_EQ(request.ifr_mtu, 1400);

        EXPECT_TRUE(dns->restore().ok);
        EXPECT_EQ(takeCalls(), (std::vector<test::LinkCall>{{"RevertLink", tunnel}}));
        EXPECT_FALSE(fs::exists(backup()));

        // The daemon crashes with the engine still up: the next start reverts the link.
        ASSERT_TRUE(systemDns()->apply([] { return false; }).ok);
        takeCalls();
        EXPECT_TRUE(systemDns()->restoreIfStale().ok);
        EXPECT_EQ(takeCalls(), (std::vector<test::LinkCall>{{"RevertLink", tunnel}}));
        EXPECT_FALSE(fs::exists(backup()));

        // Both crash: the engine's link went with it, so there is nothing to revert.
        ASSERT_TRUE(systemDns()->apply([] { return false; }).ok);
        takeCalls();
        stopEngine(SIGKILL);
        EXPECT_EQ(if_nametoindex("nimbra-tun0"), 0u);
        EXPECT_TRUE(systemDns()->restoreIfStale().ok);
        EXPECT_THAT(takeCalls(), ::testing::IsEmpty());
        EXPECT_FALSE(fs::exists(backup()));
    });
    EXPECT_EQ(slurp(stubResolvConf()), kStub);
}

}  // namespace
}  // namespace nimbra::daemon
