// The kill switch against real nftables, inside network namespaces made here: namespace "a"
// runs the kill switch, namespace "b" plays the internet on documentation addresses. A veth
// pair joins them and nothing else, so no packet can reach the host's network, and nft only
// ever runs in "a".
#include "Daemon/KillSwitch.hpp"
#include "Daemon/Platform/ToolRun.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <gtest/gtest.h>

#include "tests/fakes/DatagramProbe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace nimbra::daemon {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// localAddress belongs to namespace "a" and the addresses below to "b". The server is let through
// by the configuration, control by the list given to enable(), and the resolver by the dns section
// for the engine's group. No test allows third by address in a table that gets loaded, so it
// stands for the rest of the internet.
constexpr const char* localAddress = "192.0.2.1";
constexpr const char* server = "192.0.2.10";
constexpr const char* server6 = "2001:db8::10";
constexpr const char* control = "192.0.2.11";
constexpr const char* third = "192.0.2.12";
constexpr const char* third6 = "2001:db8::12";
constexpr const char* resolver = "192.0.2.53";
// The ports of the peer's listeners, besides 53 for DNS. The loopback port is served inside "a"
// itself.
constexpr uint16_t tcpPort = 7000;
constexpr uint16_t udpPort = 7001;
constexpr uint16_t loopbackPort = 7002;
constexpr gid_t engineGroup = protocol::engineGroupId;

// The numeric values matter: operator<< uses them as an index into its names, and tcpAsGroup()
// passes them through a child's exit status. A new value needs a name there and a higher limit in
// tcpAsGroup().
enum class Outcome { passed, refused, timedOut, failed };

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
    const char* names[] = {"passed", "refused", "timed out", "failed"};
    return out << names[static_cast<int>(outcome)];
}

std::string ipTool() {
    // Looks at fixed paths and not at PATH; an empty result makes the tests skip.
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return {};
}

// Two paths to the same namespace give the same inode, which is how the tests tell where they are.
// 0 means that the path could not be read, so callers must not take 0 for a match.
ino_t netnsInode(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 ? info.st_ino : 0;
}

sockaddr_storage socketAddress(const std::string& address, uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    // Only IPv6 text contains a colon, so that decides the family. The length has to be that of
    // the family's own structure, not of the larger storage.
    if (address.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

// A socket that connects without blocking and waits up to two seconds for the answer.
Outcome connectTo(int type, const std::string& address, uint16_t port, int& fd) {
    // The socket is handed back through fd whatever the outcome, and the caller closes it when it
    // is not negative.
    socklen_t length = 0;
    auto target = socketAddress(address, port, length);
    fd = socket(target.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Outcome::failed;
    // A datagram socket ends up here, since connecting it only fixes the peer and sends nothing.
    // It says nothing yet about whether packets pass.
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0) return Outcome::passed;
    if (errno == ECONNREFUSED) return Outcome::refused;
    if (errno != EINPROGRESS) return Outcome::failed;
    pollfd waiting{fd, POLLOUT, 0};
    // The timeout is what a silently dropped packet looks like, as opposed to a rejected one.
    if (poll(&waiting, 1, 2000) == 0) return Outcome::timedOut;
    // The socket turns writable when the connection fails as well as when it succeeds, so SO_ERROR
    // has to be read to tell the two apart.
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == 0) return Outcome::passed;
    return error == ECONNREFUSED ? Outcome::refused : Outcome::failed;
}

// Tests the handshake alone and sends no data.
Outcome tcp(const std::string& address, uint16_t port) {
    int fd = -1;
    auto outcome = connectTo(SOCK_STREAM, address, port, fd);
    if (fd >= 0) close(fd);
    return outcome;
}

// Runs a TCP attempt in a child process under the given group, as the engine would run.
Outcome tcpAsGroup(gid_t group, const std::string& address, uint16_t port) {
    // The group is changed in a child because the test process has to keep its own for the rest of
    // the run. The child inherits the network namespace of the calling thread.
    pid_t child = fork();
    if (child == 0) {
        // Supplementary groups go too, so that the given group is the child's only one. Exit
        // status 10 lies outside the Outcome values and is read as failed below.
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0) _exit(10);
        // _exit() leaves without running the test program's own exit handlers in the child.
        _exit(static_cast<int>(tcp(address, port)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The highest Outcome is 3, so anything above it, or a death by signal, is not an answer about
    // the network.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 3) return Outcome::failed;
    return static_cast<Outcome>(WEXITSTATUS(status));
}

int bindListener(int type, uint16_t port) {
    int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    int off = 0, on = 1;
    // With V6ONLY off one IPv6 socket also takes IPv4 traffic, so the same listener serves the
    // peer's addresses of both families.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        close(fd);
        return -1;
    }
    // Nothing calls accept(): the kernel completes the handshakes and queues the connections, so
    // the backlog has to hold those a test makes.
    if (type == SOCK_STREAM) listen(fd, 64);
    return fd;
}

// Builds the two namespaces for each test and moves the test's own thread into "a", so sockets,
// forked children and nft calls made by a test belong there. The listeners live in "b", but their
// descriptors stay in this process, which lets a test look directly at what arrived on the far
// side.
class KillSwitchNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "kill switch namespace tests need root (network namespaces, nftables)";
        ip_ = ipTool();
        if (ip_.empty()) GTEST_SKIP() << "the ip tool is not installed";
        if (access(KillSwitch::nftPath, X_OK) != 0)
            GTEST_SKIP() << "nft is not installed at " << KillSwitch::nftPath;

        // The process id keeps the names of parallel runs apart.
        const auto prefix = "nimbra-ks-" + std::to_string(getpid()) + "-";
        nsA_ = prefix + "a";
        nsB_ = prefix + "b";
        ipRun({"netns", "add", nsA_});
        // Marks what TearDown() has to delete, should a later step fail.
        madeA_ = true;
        ipRun({"netns", "add", nsB_});
        madeB_ = true;
        ipRun({"-n", nsA_, "link", "set", "lo", "up"});
        ipRun({"-n", nsB_, "link", "set", "lo", "up"});
        ipRun({"-n", nsA_, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns",
               nsB_});
        ipRun({"-n", nsA_, "addr", "add", std::string(localAddress) + "/24", "dev", "veth0"});
        // nodad makes the address usable at once; otherwise it would be tentative until duplicate
        // address detection is over, and early connections could fail.
        ipRun({"-n", nsA_, "addr", "add", "2001:db8::1/64", "dev", "veth0", "nodad"});
        for (const char* address : {server, control, third, resolver}) {
            ipRun({"-n", nsB_, "addr", "add", std::string(address) + "/24", "dev", "veth1"});
        }
        for (const char* address : {server6, third6}) {
            ipRun(
                {"-n", nsB_, "addr", "add", std::string(address) + "/64", "dev", "veth1", "nodad"});
        }
        ipRun({"-n", nsA_, "link", "set", "veth0", "up"});
        ipRun({"-n", nsB_, "link", "set", "veth1", "up"});
        // A failed ASSERT inside ipRun() returns from ipRun() alone, so the failures of the steps
        // above have to be caught here.
        if (HasFatalFailure()) return;

        openListenersIn(nsB_);
        ASSERT_TRUE(listening_) << "listeners in the peer namespace did not open";

        // Has to be opened before the move, because afterwards this path leads to the test
        // namespace. It is the only way back for TearDown().
        hostNs_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        hostInode_ = netnsInode("/proc/thread-self/ns/net");
        const auto pathA = "/var/run/netns/" + nsA_;
        int fdA = open(pathA.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fdA, 0);
        // Moves the calling thread only, which is why the tests use the thread-self path and not
        // the one of the process.
        ASSERT_EQ(setns(fdA, CLONE_NEWNET), 0) << std::strerror(errno);
        close(fdA);
        entered_ = true;
        ASSERT_TRUE(insideTestNamespace()) << "did not enter the test namespace";

        // Made after the move, since a socket belongs to the namespace it was created in.
        loopback_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(loopbackPort);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(loopback_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        listen(loopback_, 16);

        // mkdtemp() writes the final name into the string it is given, so the pattern has to be
        // modifiable.
        std::string pattern = (fs::temp_directory_path() / "nimbra-ks-netns-XXXXXX").string();
        workDir_ = mkdtemp(pattern.data());
        killSwitch_ = std::make_unique<KillSwitch>(KillSwitch::Options{.workDir = workDir_});

        // The host's own rule, which the kill switch must leave alone.
        nft({"add", "table", "inet", "hostfw"});
        nft({"add", "chain", "inet", "hostfw", "out",
             "{ type filter hook output priority 10; policy accept; }"});
        nft({"add", "rule", "inet", "hostfw", "out", "ip", "daddr", "198.51.100.7", "drop"});
        // Kept as text, so that tests can compare it after the kill switch has come and gone.
        hostRules_ = nft({"list", "table", "inet", "hostfw"});
    }

    // Also runs after a skip or a failure halfway through SetUp(), so each step first checks that
    // there is something to undo. The sockets are closed first because an open socket keeps its
    // namespace alive even after its name is deleted.
    void TearDown() override {
        for (int fd : {loopback_, tcp_, udp_, dnsTcp_, dnsUdp_}) {
            if (fd >= 0) close(fd);
        }
        if (entered_) {
            // Back to the host's namespace before anything else; never stay in a foreign one.
            if (setns(hostNs_, CLONE_NEWNET) != 0) std::abort();
        }
        if (hostNs_ >= 0) close(hostNs_);
        if (madeA_) platform::runTool(ip_, {"netns", "del", nsA_});
        if (madeB_) platform::runTool(ip_, {"netns", "del", nsB_});
        if (!workDir_.empty()) {
            std::error_code ignored;
            fs::remove_all(workDir_, ignored);
        }
    }

    // Returns nothing because ASSERT needs a void function; callers go on after a failure unless
    // they check for it.
    void ipRun(const std::vector<std::string>& args) {
        auto run = platform::runTool(ip_, args);
        ASSERT_EQ(run.status, 0) << "ip failed: " << run.output;
    }

    // Being somewhere other than the host is not enough: the inode must be readable, differ from
    // the host's and match that of "a".
    bool insideTestNamespace() const {
        const auto here = netnsInode("/proc/thread-self/ns/net");
        return here != 0 && here != hostInode_ &&
               here == netnsInode(("/var/run/netns/" + nsA_).c_str());
    }

    // nft in the test namespace only; a test that lost its namespace stops instead.
    std::string nft(const std::vector<std::string>& args, int* status = nullptr) {
        if (!insideTestNamespace()) std::abort();
        auto run = KillSwitch::runNft(args, "");
        // A caller that passes status takes a failure as an answer, as ourTableExists() does.
        // Without it a non-zero exit fails the test.
        if (status) {
            *status = run.status;
        } else {
            EXPECT_EQ(run.status, 0) << "nft failed: " << run.output;
        }
        return run.output;
    }

    bool ourTableExists() {
        int status = 0;
        nft({"list", "table", "inet", KillSwitch::tableName}, &status);
        return status == 0;
    }

    void openListenersIn(const std::string& ns) {
        // setns() works per thread, so a short-lived one enters the peer namespace and the test's
        // thread stays where it is. The sockets remain in that namespace after the thread has
        // gone, and join() makes the fields readable here.
        std::thread([&] {
            int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            // An early return leaves listening_ false, which SetUp() checks.
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
            close(fd);
            tcp_ = bindListener(SOCK_STREAM, tcpPort);
            udp_ = bindListener(SOCK_DGRAM, udpPort);
            dnsTcp_ = bindListener(SOCK_STREAM, 53);
            dnsUdp_ = bindListener(SOCK_DGRAM, 53);
            listening_ = tcp_ >= 0 && udp_ >= 0 && dnsTcp_ >= 0 && dnsUdp_ >= 0;
        }).join();
    }

    // Sends one datagram and tells whether the peer got it or the sender was refused.
    Outcome udp(const std::string& address, uint16_t port) {
        // The peer has datagram sockets on port 53 and on udpPort; a datagram to another port has
        // no socket here to arrive on.
        int peer = port == 53 ? dnsUdp_ : udp_;
        char drain[64];
        // Throws away datagrams left from earlier attempts, which would otherwise be taken for the
        // arrival of this one.
        while (recv(peer, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        int fd = -1;
        auto outcome = connectTo(SOCK_DGRAM, address, port, fd);
        if (outcome != Outcome::passed) {
            if (fd >= 0) close(fd);
            return outcome;
        }
        const char ping[] = "ping";
        // Stands when neither an arrival nor an error shows up in time.
        outcome = Outcome::timedOut;
        if (send(fd, ping, sizeof ping, 0) < 0) {
            // A reject in the output hook fails the send itself with EPERM.
            const bool refusedHere = errno == EPERM || errno == ECONNREFUSED;
            // Even after a failed send the peer is watched for 300 ms, since a datagram that got
            // out has to count as passed whatever the sender was told.
            pollfd arrival{peer, POLLIN, 0};
            outcome = poll(&arrival, 1, 300) > 0 ? Outcome::passed
                      : refusedHere              ? Outcome::refused
                                                 : Outcome::failed;
        } else {
            // Waits for the arrival at the peer and for an error at the sender together. As the
            // socket is connected, a rejection from the network comes back on it as ECONNREFUSED,
            // which wakes the poll and is read by the recv() below.
            pollfd waiting[2] = {{peer, POLLIN, 0}, {fd, POLLIN, 0}};
            if (poll(waiting, 2, 2000) > 0) {
                if (waiting[0].revents & POLLIN) {
                    outcome = Outcome::passed;
                } else if (recv(fd, drain, sizeof drain, MSG_DONTWAIT) < 0 &&
                           errno == ECONNREFUSED) {
                    outcome = Outcome::refused;
                }
            }
        }
        close(fd);
        return outcome;
    }

    // Names servers in two places: the "proxy" outbound holds the IPv4 one and an endpoint's peer
    // the IPv6 one, and both have to be let through. The "direct" outbound has no server and must
    // not disturb the search.
    json config(bool withResolver = true) const {
        json document = {
            {"outbounds",
             json::array({{{"tag", "proxy"}, {"server", server}}, {{"tag", "direct"}}})},
            {"endpoints", json::array({{{"peers", json::array({{{"address", server6}}})}}})},
        };
        if (withResolver) document["dns"] = {{"servers", json::array({{{"server", resolver}}})}};
        return document;
    }

    // Covers what the block refuses: an outside host over IPv4 and IPv6, DNS to an outside host,
    // and the resolver for a process outside the engine's group.
    void expectOpen(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(tcp(third, tcpPort), Outcome::passed);
        EXPECT_EQ(tcp(third6, tcpPort), Outcome::passed);
        EXPECT_EQ(udp(third, 53), Outcome::passed);
        EXPECT_EQ(tcpAsGroup(0, resolver, 53), Outcome::passed);
    }

    std::string ip_, nsA_, nsB_;
    bool madeA_ = false, madeB_ = false, entered_ = false, listening_ = false;
    // -1 stands for not opened, which TearDown() relies on.
    int hostNs_ = -1, loopback_ = -1, tcp_ = -1, udp_ = -1, dnsTcp_ = -1, dnsUdp_ = -1;
    ino_t hostInode_ = 0;
    fs::path workDir_;
    std::unique_ptr<KillSwitch> killSwitch_;
    std::string hostRules_;
};

TEST_F(KillSwitchNetns, BlocksAllButTheAllowedAndLiftsCleanly) {
    // The whole ruleset as text, with the host's table in it. Lifting the block has to bring back
    // exactly this.
    const auto rulesetBefore = nft({"list", "ruleset"});
    // Proves that the paths work before the block, so the refusals below can be put down to the
    // kill switch.
    expectOpen("before enable");

    ASSERT_TRUE(killSwitch_->enable(config(), {control}, false).ok());
    // A second enable replaces the table as a whole rather than adding to it.
    ASSERT_TRUE(killSwitch_->enable(config(), {control}, false).ok());

    EXPECT_EQ(tcp(server, tcpPort), Outcome::passed);
    EXPECT_EQ(tcp(server6, tcpPort), Outcome::passed);
    EXPECT_EQ(udp(server, udpPort), Outcome::passed);
    EXPECT_EQ(tcp(control, tcpPort), Outcome::passed);
    EXPECT_EQ(udp(control, udpPort), Outcome::passed);
    EXPECT_EQ(tcp("127.0.0.1", loopbackPort), Outcome::passed);

    // Refused and not timed out: the block rejects, so a program learns of it at once and does not
    // hang.
    EXPECT_EQ(tcp(third, tcpPort), Outcome::refused);
    EXPECT_EQ(tcp(third6, tcpPort), Outcome::refused);
    EXPECT_EQ(udp(third, udpPort), Outcome::refused);
    EXPECT_EQ(udp(third, 53), Outcome::refused);
    EXPECT_EQ(tcp(third, 53), Outcome::refused);

    EXPECT_EQ(tcpAsGroup(engineGroup, resolver, 53), Outcome::passed);
    EXPECT_EQ(tcpAsGroup(0, resolver, 53), Outcome::refused);
    // One above the engine's group, to show that the group has to match exactly.
    EXPECT_EQ(tcpAsGroup(engineGroup + 1, resolver, 53), Outcome::refused);
    // Without split tunnelling the engine reaches only servers and resolvers.
    EXPECT_EQ(tcpAsGroup(engineGroup, third, tcpPort), Outcome::refused);

    EXPECT_EQ(nft({"list", "table", "inet", "hostfw"}), hostRules_);
    std::ifstream rulesFile(workDir_ / "killswitch.rules");
    const std::string rulesText((std::istreambuf_iterator<char>(rulesFile)), {});
    // The file holds the same text that rules() gives for these inputs: servers in the order of
    // outbounds, endpoints and extra addresses, then the resolvers, then split tunnelling off.
    EXPECT_EQ(rulesText, KillSwitch::rules({server, server6, control}, {resolver}, false));
    const int listed =
        KillSwitch::countRules(nft({"-j", "list", "table", "inet", KillSwitch::tableName}));
    // The table was loaded twice by now, so rules added on top of the old ones would raise this
    // count.
    EXPECT_EQ(listed, 18);
    // The count the kill switch reports has to agree with one taken from nft's own listing.
    EXPECT_EQ(killSwitch_->ruleCount(), listed);
    std::ifstream recordFile(workDir_ / "killswitch.json");
    const auto record = json::parse(recordFile, nullptr, false);
    ASSERT_TRUE(record.is_object());
    EXPECT_FALSE(record.contains("token"));
    EXPECT_TRUE(record["since"].is_number());

    killSwitch_->disable();
    EXPECT_FALSE(ourTableExists());
    EXPECT_EQ(nft({"list", "ruleset"}), rulesetBefore);
    EXPECT_FALSE(fs::exists(workDir_ / "killswitch.json"));
    EXPECT_FALSE(fs::exists(workDir_ / "killswitch.rules"));
    EXPECT_EQ(killSwitch_->ruleCount(), 0);
    expectOpen("after disable");
}

TEST_F(KillSwitchNetns, SplitTunnellingLetsOnlyTheEngineOut) {
    // No resolver and no extra address, so what passes towards third below is due to split
    // tunnelling alone.
    ASSERT_TRUE(killSwitch_->enable(config(false), {}, true).ok());
    EXPECT_EQ(tcpAsGroup(engineGroup, third, tcpPort), Outcome::passed);
    EXPECT_EQ(tcpAsGroup(0, third, tcpPort), Outcome::refused);
    // Port 53 of other hosts is refused for everyone once the engine's own rules are passed.
    EXPECT_EQ(tcpAsGroup(0, third, 53), Outcome::refused);
    killSwitch_->disable();
    EXPECT_FALSE(ourTableExists());
}

TEST_F(KillSwitchNetns, StartUpLiftsALeftoverWithOrWithoutItsRecord) {
    ASSERT_TRUE(killSwitch_->enable(config(), {}, false).ok());
    // A second object on the same directory plays the next start of the daemon: it knows of the
    // leftover only through the files and the table.
    KillSwitch(KillSwitch::Options{.workDir = workDir_}).restoreIfStale();
    EXPECT_FALSE(ourTableExists());
    EXPECT_FALSE(fs::exists(workDir_ / "killswitch.json"));
    expectOpen("after lifting a recorded leftover");

    // A daemon that died between loading the table and writing its record.
    ASSERT_TRUE(killSwitch_->enable(config(), {}, false).ok());
    // Removes the record but leaves the rules file and the table. disable() goes by the record and
    // so does nothing, while restoreIfStale() has to find the leftover without it.
    fs::remove(workDir_ / "killswitch.json");
    KillSwitch nextDaemon(KillSwitch::Options{.workDir = workDir_});
    nextDaemon.disable();
    EXPECT_TRUE(ourTableExists()) << "disable without a record must leave everything alone";
    EXPECT_TRUE(fs::exists(workDir_ / "killswitch.rules"));
    nextDaemon.restoreIfStale();
    EXPECT_FALSE(ourTableExists());
    EXPECT_FALSE(fs::exists(workDir_ / "killswitch.rules"));
    EXPECT_EQ(nft({"list", "table", "inet", "hostfw"}), hostRules_);
    expectOpen("after lifting a table without a record");

    // A record whose table is already gone (a reboot): lifting a missing table still succeeds.
    std::ofstream(workDir_ / "killswitch.json") << R"({"token": "", "rules": 16, "since": 1.5})";
    // The table and the rules file were lifted above, so the record is all that is left. Were the
    // missing table taken for a failure, the record would stay and come up again at each start.
    nextDaemon.restoreIfStale();
    EXPECT_FALSE(fs::exists(workDir_ / "killswitch.json"));
}

TEST_F(KillSwitchNetns, UnwritableRecordRollsTheTableBack) {
    // A directory with something in it can't be overwritten or replaced by a file, not even by
    // root, whom file permissions would not stop.
    fs::create_directories(workDir_ / "killswitch.json" / "occupied");
    const auto result = killSwitch_->enable(config(), {}, false);
    EXPECT_EQ(result.error, KillSwitch::Result::Error::nft);
    // rfind() with position 0 looks at the start only, so this asks whether the reason begins with
    // that text.
    EXPECT_EQ(result.reason.rfind("write state: ", 0), 0u) << result.reason;
    // The record is written after the table is loaded, so failing at that point means the table
    // has to be taken away again; a block without a record would survive a normal disable().
    EXPECT_FALSE(ourTableExists());
    expectOpen("after the failed enable");
}

// The load is checked by its own exit status and echo, with no second nft run: a table nft
// refuses must still fail the enable, over a kill switch in force and over none.
TEST_F(KillSwitchNetns, ATableNftRefusesFailsTheEnableAndChangesNothing) {
    bool refuse = false;
    killSwitch_ = std::make_unique<KillSwitch>(KillSwitch::Options{
        .workDir = workDir_,
        .nft = [&](const std::vector<std::string>& args, const std::string& script) {
            // A rule for a chain that does not exist spoils the whole transaction.
            const bool spoil = refuse && script != KillSwitch::deleteScript();
            return KillSwitch::runNft(args, spoil ? script + "add rule inet " +
                                                        KillSwitch::tableName + " missing accept\n"
                                                  : script);
        }});
    ASSERT_TRUE(killSwitch_->enable(config(), {control}, false).ok());
    // The table in force before the refused load, to be compared as text afterwards.
    const auto inForce = nft({"list", "table", "inet", KillSwitch::tableName});
    const int rules = killSwitch_->ruleCount();

    refuse = true;
    json other = config();
    // Had any part of the refused load taken effect, third would pass and server would be refused,
    // the reverse of what is checked below.
    other["outbounds"][0]["server"] = third;
    auto result = killSwitch_->enable(other, {}, false);
    EXPECT_EQ(result.error, KillSwitch::Result::Error::nft);
    // "missing" is the name of the chain in the spoiled line, so nft's own message has to reach
    // the reason.
    EXPECT_NE(result.reason.find("missing"), std::string::npos) << result.reason;
    EXPECT_EQ(nft({"list", "table", "inet", KillSwitch::tableName}), inForce);
    EXPECT_EQ(killSwitch_->ruleCount(), rules);
    EXPECT_EQ(tcp(third, tcpPort), Outcome::refused);
    EXPECT_EQ(tcp(server, tcpPort), Outcome::passed);

    // Takes the block away, so that the second half runs with none in force: a refused load must
    // then leave no table and no enabled state.
    killSwitch_->disable();
    result = killSwitch_->enable(config(), {control}, false);
    EXPECT_EQ(result.error, KillSwitch::Result::Error::nft);
    EXPECT_FALSE(ourTableExists());
    EXPECT_FALSE(killSwitch_->isEnabled());
    expectOpen("after a refused first enable");
}

// While the block holds with no tunnel interface (a "hold", an engine restarting), a route to the
// tunnel range must not take traffic, DNS or any other port, out of the physical link, although
// the range lies inside a local network the block lets through.
TEST_F(KillSwitchNetns, TunnelRangePassesOnlyOnTheTunnelInterface) {
    const char* tunnelResolver = "172.29.213.1";
    ipRun({"-n", nsB_, "addr", "add", std::string(tunnelResolver) + "/32", "dev", "veth1"});
    // Sends the tunnel range out of the physical link on purpose. Without this route the packets
    // would have nowhere to go, and a refusal would prove nothing about the rules.
    ipRun({"-n", nsA_, "route", "add", "172.29.213.0/30", "dev", "veth0"});
    EXPECT_EQ(udp(tunnelResolver, 53), Outcome::passed) << "the path works without the block";
    EXPECT_EQ(tcp(tunnelResolver, tcpPort), Outcome::passed);

    ASSERT_TRUE(killSwitch_->enable(config(), {}, false).ok());
    // Includes port 53, so both DNS and ordinary traffic are covered, over UDP and TCP alike.
    for (uint16_t port : {uint16_t(53), tcpPort, udpPort}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(udp(tunnelResolver, port), Outcome::refused);
        EXPECT_EQ(tcp(tunnelResolver, port), Outcome::refused);
    }
    // Another local network still passes.
    ipRun({"-n", nsB_, "addr", "add", "172.16.0.9/32", "dev", "veth1"});
    ipRun({"-n", nsA_, "route", "add", "172.16.0.9/32", "dev", "veth0"});
    // Without this the refusals above could come from a block on local networks as a whole.
    EXPECT_EQ(tcp("172.16.0.9", tcpPort), Outcome::passed);

    // The engine's tun interface brings the range up on its own link.
    ipRun({"-n", nsA_, "route", "del", "172.29.213.0/30", "dev", "veth0"});
    ipRun({"-n", nsB_, "addr", "del", std::string(tunnelResolver) + "/32", "dev", "veth1"});
    // A veth pair under the tunnel's name takes the place of a real tun device. It is created
    // after the table was loaded and the table is not reloaded, so the rule has to work for an
    // interface that appears later.
    ipRun({"-n", nsA_, "link", "add", protocol::tunnelInterface, "type", "veth", "peer", "name",
           "tun-peer", "netns", nsB_});
    ipRun({"-n", nsA_, "addr", "add", "172.29.213.2/30", "dev", protocol::tunnelInterface});
    ipRun({"-n", nsB_, "addr", "add", "172.29.213.1/30", "dev", "tun-peer"});
    ipRun({"-n", nsA_, "link", "set", protocol::tunnelInterface, "up"});
    ipRun({"-n", nsB_, "link", "set", "tun-peer", "up"});
    EXPECT_EQ(udp(tunnelResolver, 53), Outcome::passed);
    EXPECT_EQ(tcp(tunnelResolver, 53), Outcome::passed);
    EXPECT_EQ(udp(tunnelResolver, udpPort), Outcome::passed);
    EXPECT_EQ(tcp(tunnelResolver, tcpPort), Outcome::passed);
    killSwitch_->disable();
}

// Replacing one kill switch by another must never leave a moment without the block: a sender
// in a tight loop towards a refused address while the table is replaced over and over.
TEST_F(KillSwitchNetns, ReplacingTheTableLetsNothingThrough) {
    ASSERT_TRUE(killSwitch_->enable(config(), {control}, false).ok());
    // Sends from the namespace of this thread and receives in "b", on port 7011, which no listener
    // of the fixture uses. It starts once the block is in force, so that nothing may arrive from
    // the first datagram on.
    test::DatagramProbe probe("/proc/thread-self/ns/net", "/var/run/netns/" + nsB_, third,
                              udpPort + 10);
    ASSERT_TRUE(probe.ready());
    json other = config();
    // Makes the two configurations differ, so that the replacements change the rules. The probe's
    // target is in neither of them.
    other["outbounds"][0]["server"] = control;
    for (int round = 0; round < 20; ++round) {
        // Even rounds load the other configuration and odd ones the usual one, so the first round
        // already differs from the table in force.
        ASSERT_TRUE(killSwitch_->enable(round % 2 ? config() : other, {control}, false).ok());
    }
    // Without this a sender that did nothing would also pass the check below.
    EXPECT_GT(probe.sent(), 0);
    EXPECT_EQ(probe.received(), 0) << "datagrams escaped while the table was replaced";
    killSwitch_->disable();
    EXPECT_TRUE(probe.waitForArrival()) << "the probe's path works once the block is lifted";
}

TEST_F(KillSwitchNetns, NoServerAddressFailsBeforeTouchingAnything) {
    // Both servers are loopback addresses, which do not count as servers to let through. The
    // resolver and the extra address are there to show that they do not make up for it.
    const json loopbackOnly = {
        {"outbounds", json::array({{{"server", "127.0.0.1"}}, {{"server", "::1"}}})},
        {"dns", {{"servers", json::array({{{"server", resolver}}})}}},
    };
    EXPECT_EQ(killSwitch_->enable(loopbackOnly, {control}, false).error,
              KillSwitch::Result::Error::noServerAddresses);
    // No table, rules file or record may be left, so the error has to come before the first of
    // them is made.
    EXPECT_FALSE(ourTableExists());
    EXPECT_FALSE(fs::exists(workDir_ / "killswitch.rules"));
    EXPECT_FALSE(fs::exists(workDir_ / "killswitch.json"));
}

}  // namespace
}  // namespace nimbra::daemon

namespace nimbra::daemon {
namespace {

// A resolver that never answers must not hold the kill switch (and with it the daemon's
// handler queue) longer than the lookup limit. The child gets private network and mount
// namespaces whose resolv.conf names a local server that takes queries and never answers.
TEST(KillSwitchResolveNetns, GivesUpOnAHungResolver) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make network and mount namespaces";
    const auto ip = ipTool();
    if (ip.empty()) GTEST_SKIP() << "the ip tool is not installed";

    std::string pattern = (fs::temp_directory_path() / "nimbra-ks-resolv-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    // The resolver's own settings would allow 3 attempts of 30 s, about 90 s in all, so an early
    // return has to come from the limit in resolve().
    std::ofstream(dir / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n";

    enum Exit {
        answeredInTime = 0,
        // The failure codes count up from 20 to 24 in the order of this list; the message at the
        // end of the test repeats the numbers and has to follow a change here.
        isolationFailed = 20,
        setupFailed,
        notEmpty,
        tooEarly,
        tooLate
    };
    // The namespaces and the mount are made in a child, so the test process keeps its own and they
    // vanish when the child exits.
    pid_t child = fork();
    if (child == 0) {
        // The mounts are made private before resolv.conf is covered; with shared propagation the
        // bind mount could show up on the host as well.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((dir / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) !=
                0) {
            _exit(isolationFailed);
        }
        if (platform::runTool(ip, {"link", "set", "lo", "up"}).status != 0) _exit(setupFailed);
        // Bound but not read from. With no socket on the port the queries would be rejected at
        // once, and the resolver would fail early instead of hanging.
        int silent = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in dns{};
        dns.sin_family = AF_INET;
        dns.sin_port = htons(53);
        dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(silent, reinterpret_cast<sockaddr*>(&dns), sizeof dns) != 0) _exit(setupFailed);
        const auto start = std::chrono::steady_clock::now();
        const auto addresses = KillSwitch::resolve("hung-resolver.example");
        const auto took = std::chrono::steady_clock::now() - start;
        if (!addresses.empty()) _exit(notEmpty);
        // A return before 4.5 s means that the lookup failed for some other reason than the silent
        // server; one after 8 s means that the limit did not hold.
        if (took < std::chrono::milliseconds(4500)) _exit(tooEarly);
        if (took > std::chrono::seconds(8)) _exit(tooLate);
        _exit(answeredInTime);
    }
    int status = 0;
    // The bind mount ends with the child, so the directory is removed only after it has been
    // waited for.
    waitpid(child, &status, 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), answeredInTime)
        << "20 isolation, 21 setup, 22 answered, 23 returned before the resolver gave up, 24 late";
}

}  // namespace
}  // namespace nimbra::daemon
