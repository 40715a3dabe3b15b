// The systemd-resolved backend against a stand-in resolve1 service on a private bus of its own.
#include "Daemon/SystemDNS.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace nimbra::daemon {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct FakeServer {
    int family = AF_INET;
    std::string address;  // text form, converted on the wire
    uint16_t port = 0;
    std::string name;
    bool operator==(const FakeServer&) const = default;
};

FakeServer v4(const char* address) {
    return FakeServer{AF_INET, address, 0, ""};
}

struct FakeLink {
    std::vector<FakeServer> dns;
    std::vector<std::pair<std::string, bool>> domains;
    bool refuse = false;  // as resolved answers for a link another manager owns
};

// org.freedesktop.resolve1 with the calls the daemon makes, serving on its own thread.
class FakeResolved {
public:
    std::mutex mutex;
    std::map<int, FakeLink> links;
    int flushes = 0;

    void start(const std::string& address) {
        ASSERT_GE(sd_bus_new(&bus_), 0);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ASSERT_GE(sd_bus_start(bus_), 0);
        ASSERT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/resolve1",
                                           "org.freedesktop.resolve1.Manager", kManager, this),
                  0);
        ASSERT_GE(
            sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/resolve1/link",
                                       "org.freedesktop.resolve1.Link", kLink, findLink, this),
            0);
        ASSERT_GE(sd_bus_request_name(bus_, "org.freedesktop.resolve1", 0), 0);
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                sd_bus_wait(bus_, 20'000);
            }
        });
    }

    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        bus_ = sd_bus_flush_close_unref(bus_);
    }

    ~FakeResolved() { stop(); }

private:
    static std::string pathOf(int index) {
        return "/org/freedesktop/resolve1/link/_3" + std::to_string(index);
    }

    static FakeResolved* self(void* userdata) { return static_cast<FakeResolved*>(userdata); }

    static int getLink(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        int32_t index = 0;
        sd_bus_message_read(m, "i", &index);
        std::lock_guard guard(self(userdata)->mutex);
        if (!self(userdata)->links.contains(index))
            return sd_bus_error_setf(error, "org.freedesktop.resolve1.NoSuchLink",
                                     "Link %i not known", index);
        return sd_bus_reply_method_return(m, "o", pathOf(index).c_str());
    }

    static FakeLink* linkFor(void* userdata, sd_bus_message* m, sd_bus_error* error, int* r) {
        int32_t index = 0;
        sd_bus_message_read(m, "i", &index);
        auto& links = self(userdata)->links;
        auto found = links.find(index);
        if (found == links.end()) {
            *r = sd_bus_error_setf(error, "org.freedesktop.resolve1.NoSuchLink", "no link");
            return nullptr;
        }
        if (found->second.refuse) {
            *r = sd_bus_error_setf(error, "org.freedesktop.resolve1.LinkBusy", "Link is managed.");
            return nullptr;
        }
        return &found->second;
    }

    static int setDns(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        std::lock_guard guard(self(userdata)->mutex);
        int r = 0;
        FakeLink* link = linkFor(userdata, m, error, &r);
        if (!link) return r;
        std::vector<FakeServer> servers;
        sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iayqs)");
        while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iayqs") > 0) {
            FakeServer server;
            int32_t family = 0;
            const void* data = nullptr;
            size_t size = 0;
            const char* name = nullptr;
            sd_bus_message_read(m, "i", &family);
            sd_bus_message_read_array(m, 'y', &data, &size);
            sd_bus_message_read(m, "qs", &server.port, &name);
            sd_bus_message_exit_container(m);
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(family, data, text, sizeof text);
            server.family = family;
            server.address = text;
            server.name = name;
            servers.push_back(server);
        }
        link->dns = servers;
        return sd_bus_reply_method_return(m, "");
    }

    static int setDomains(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        std::lock_guard guard(self(userdata)->mutex);
        int r = 0;
        FakeLink* link = linkFor(userdata, m, error, &r);
        if (!link) return r;
        link->domains.clear();
        sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sb)");
        const char* name = nullptr;
        int routing = 0;
        while (sd_bus_message_read(m, "(sb)", &name, &routing) > 0)
            link->domains.emplace_back(name, routing != 0);
        return sd_bus_reply_method_return(m, "");
    }

    static int revertLink(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        std::lock_guard guard(self(userdata)->mutex);
        int r = 0;
        FakeLink* link = linkFor(userdata, m, error, &r);
        if (!link) return r;
        *link = FakeLink{};
        return sd_bus_reply_method_return(m, "");
    }

    static int flushCaches(sd_bus_message* m, void* userdata, sd_bus_error*) {
        std::lock_guard guard(self(userdata)->mutex);
        ++self(userdata)->flushes;
        return sd_bus_reply_method_return(m, "");
    }

    static int findLink(sd_bus*, const char* path, const char*, void* userdata, void** found,
                        sd_bus_error*) {
        std::string text = path;
        std::string prefix = "/org/freedesktop/resolve1/link/_3";
        if (text.rfind(prefix, 0) != 0) return 0;
        int index = std::stoi(text.substr(prefix.size()));
        std::lock_guard guard(self(userdata)->mutex);
        auto link = self(userdata)->links.find(index);
        if (link == self(userdata)->links.end()) return 0;
        *found = &link->second;
        return 1;
    }

    static int getDns(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
        auto* link = static_cast<FakeLink*>(userdata);
        sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iayqs)");
        for (const auto& server : link->dns) {
            unsigned char bytes[16];
            inet_pton(server.family, server.address.c_str(), bytes);
            sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "iayqs");
            sd_bus_message_append(reply, "i", server.family);
            sd_bus_message_append_array(reply, 'y', bytes, server.family == AF_INET ? 4 : 16);
            sd_bus_message_append(reply, "qs", server.port, server.name.c_str());
            sd_bus_message_close_container(reply);
        }
        return sd_bus_message_close_container(reply);
    }

    static int getDomains(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
        auto* link = static_cast<FakeLink*>(userdata);
        sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(sb)");
        for (const auto& [name, routing] : link->domains)
            sd_bus_message_append(reply, "(sb)", name.c_str(), static_cast<int>(routing));
        return sd_bus_message_close_container(reply);
    }

    static constexpr sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetLink", "i", "o", getLink, 0),
        SD_BUS_METHOD("SetLinkDNSEx", "ia(iayqs)", "", setDns, 0),
        SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", setDomains, 0),
        SD_BUS_METHOD("RevertLink", "i", "", revertLink, 0),
        SD_BUS_METHOD("FlushCaches", "", "", flushCaches, 0),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kLink[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("DNSEx", "a(iayqs)", getDns, 0, 0),
        SD_BUS_PROPERTY("Domains", "a(sb)", getDomains, 0, 0), SD_BUS_VTABLE_END};

    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

sd_bus* connectTo(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

class SystemDnsResolvedTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nimbra-dns-bus-XXXXXX";
        root = mkdtemp(pattern);
        address = "unix:path=" + (root / "bus").string();
        std::string config = (root / "bus.conf").string();
        std::ofstream(config) << "<busconfig><type>session</type><listen>" << address
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>";
        std::string configArg = "--config-file=" + config;
        const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile", nullptr};
        // Its complaints about resource limits are no concern of the tests.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        int spawned = posix_spawnp(&daemonPid, "dbus-daemon", &quiet, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) GTEST_SKIP() << "dbus-daemon cannot be started";
        for (int i = 0; i < 250 && !fs::exists(root / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(root / "bus")) << "the private bus did not come up";

        fs::create_directories(root / "work");
        workDir = root / "work";
        fake.links[2] = {{v4("192.168.1.1"),
                          {AF_INET, "1.1.1.1", 853, "cloudflare-dns.com"},
                          {AF_INET6, "2001:db8::53", 5353, ""}},
                         {{"home.arpa", false}, {"corp.example", true}}};
        fake.links[3] = {};
        fake.start(address);
        kernelLinks = {{2, "eth0"}, {3, "wlan0"}, {5, "docker0"}};  // resolved skips docker0

        DnsBackendOptions options;
        options.resolvConfPath = root / "resolv.conf-must-stay-unused";
        options.openBus = [this] { return connectTo(address); };
        options.listLinks = [this] { return kernelLinks; };
        SystemDNS::setBackendOptions(options);
        SystemDNS::setLogSink([this](const std::string& line) { logs.push_back(line); });
    }

    void TearDown() override {
        SystemDNS::setLogSink(nullptr);
        SystemDNS::setBackendOptions(defaultDnsBackendOptions());
        fake.stop();
        if (daemonPid > 0) {
            ::kill(daemonPid, SIGTERM);
            ::waitpid(daemonPid, nullptr, 0);
        }
        EXPECT_FALSE(fs::exists(root / "resolv.conf-must-stay-unused"));
        fs::remove_all(root);
    }

    FakeLink link(int index) {
        std::lock_guard guard(fake.mutex);
        return fake.links.at(index);
    }
    bool onTunnel(int index) {
        FakeLink now = link(index);
        return now.dns == std::vector<FakeServer>{v4("172.29.213.1")} &&
               now.domains == std::vector<std::pair<std::string, bool>>{{".", true}};
    }
    static bool never() { return false; }
    fs::path backup() const { return workDir / SystemDNS::backupFileName; }

    fs::path root, workDir;
    std::string address;
    pid_t daemonPid = -1;
    FakeResolved fake;
    std::vector<NetworkLink> kernelLinks;
    std::vector<std::string> logs;
};

TEST_F(SystemDnsResolvedTest, ApplyRoutesEveryLinkToTunnelAndRestorePutsSettingsBackExactly) {
    const FakeLink eth0 = link(2);

    SystemDNS::apply(workDir, never);
    EXPECT_EQ(SystemDNS::lastBackend(), "resolved");
    EXPECT_TRUE(onTunnel(2));
    EXPECT_TRUE(onTunnel(3));
    EXPECT_EQ(fake.flushes, 1);
    EXPECT_THAT(logs, Contains(HasSubstr("dns: system DNS → 172.29.213.1 for 2 service(s)")));
    EXPECT_THAT(logs, Not(Contains(HasSubstr("not applied"))));

    auto saved = nlohmann::json::parse(std::ifstream(backup()));
    EXPECT_EQ(saved["backend"], "resolved");
    EXPECT_EQ(
        saved["services"]["eth0"]["servers"],
        nlohmann::json({"192.168.1.1", "1.1.1.1:853#cloudflare-dns.com", "[2001:db8::53]:5353"}));
    EXPECT_EQ(saved["services"]["eth0"]["domains"], nlohmann::json({"home.arpa", "~corp.example"}));
    EXPECT_EQ(saved["services"]["wlan0"]["servers"], nlohmann::json::array());

    SystemDNS::restore(workDir);
    EXPECT_EQ(link(2).dns, eth0.dns);
    EXPECT_EQ(link(2).domains, eth0.domains);
    EXPECT_THAT(link(3).dns, IsEmpty());
    EXPECT_THAT(link(3).domains, IsEmpty());
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_EQ(fake.flushes, 2);
    EXPECT_EQ(logs.back(), "dns: system DNS restored for 2 service(s)");
}

TEST_F(SystemDnsResolvedTest, ReapplyTakesInNewLinksAndResetsChangedOnes) {
    SystemDNS::apply(workDir, never);
    EXPECT_EQ(SystemDNS::reapply(workDir), (DnsReapplyResult{0, 2, 2}));

    {
        std::lock_guard guard(fake.mutex);
        fake.links[7] = {{v4("10.7.0.1")}, {}};    // a new network
        fake.links[3].dns = {v4("192.168.50.1")};  // DHCP gave wlan0 its servers again
    }
    kernelLinks.push_back({7, "usb0"});
    logs.clear();
    EXPECT_EQ(SystemDNS::reapply(workDir), (DnsReapplyResult{2, 3, 3}));
    EXPECT_TRUE(onTunnel(3));
    EXPECT_TRUE(onTunnel(7));
    EXPECT_THAT(logs, ElementsAre("dns: network change — system DNS → 172.29.213.1 for 1 new "
                                  "and 1 reset service(s)"));

    SystemDNS::restore(workDir);
    EXPECT_EQ(link(7).dns, (std::vector<FakeServer>{v4("10.7.0.1")}));
    // wlan0 goes back to what it had before the tunnel, not what DHCP pushed meanwhile.
    EXPECT_THAT(link(3).dns, IsEmpty());
}

TEST_F(SystemDnsResolvedTest, RefusedLinkIsLoggedAndCountedByReapply) {
    {
        std::lock_guard guard(fake.mutex);
        fake.links[3].refuse = true;
    }
    SystemDNS::apply(workDir, never);
    EXPECT_THAT(logs, Contains("dns: systemd-resolved refused the change for 1 of 2 service(s)"));
    EXPECT_THAT(logs, Contains("dns: not applied to 1 of 2 service(s)"));
    logs.clear();
    EXPECT_EQ(SystemDNS::reapply(workDir), (DnsReapplyResult{0, 1, 2}));
    EXPECT_THAT(logs, Contains("dns: not applied to 1 of 1 service(s)"));
}

TEST_F(SystemDnsResolvedTest, RestoreWithResolvedGoneKeepsBackupAndSkipsVanishedLinks) {
    const FakeLink eth0 = link(2);
    SystemDNS::apply(workDir, never);

    fake.stop();  // resolved restarts while the daemon crashes
    SystemDNS::restoreIfStale(workDir);
    EXPECT_TRUE(fs::exists(backup()));
    EXPECT_EQ(logs.back(),
              "dns: system DNS restored for 0 of 2 service(s) — backup kept for the next try");

    // Back up, but the Wi-Fi adapter was unplugged in the meantime: its settings went with it.
    {
        std::lock_guard guard(fake.mutex);
        fake.links.erase(3);
    }
    kernelLinks.erase(kernelLinks.begin() + 1);
    fake.start(address);
    SystemDNS::restoreIfStale(workDir);
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_EQ(link(2).dns, eth0.dns);
    EXPECT_EQ(link(2).domains, eth0.domains);
}

TEST_F(SystemDnsResolvedTest, BackendIsResolvConfWhenNoResolvedAnswers) {
    fake.stop();
    fs::path resolvConf = root / "resolv.conf";
    std::ofstream(resolvConf) << "nameserver 192.168.1.1\n";
    DnsBackendOptions options;
    options.resolvConfPath = resolvConf;
    options.openBus = [this] { return connectTo(address); };  // a bus, but nobody owns resolve1
    options.listLinks = [this] { return kernelLinks; };
    SystemDNS::setBackendOptions(options);

    SystemDNS::apply(workDir, never);
    EXPECT_EQ(SystemDNS::lastBackend(), "resolv.conf");
    // While the backup exists it names the backend, even once resolved answers again.
    fake.start(address);
    SystemDNS::restore(workDir);
    EXPECT_EQ(SystemDNS::lastBackend(), "resolv.conf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(resolvConf).rdbuf()), {}),
              "nameserver 192.168.1.1\n");
    fs::remove(resolvConf);
}

}  // namespace
}  // namespace nimbra::daemon
