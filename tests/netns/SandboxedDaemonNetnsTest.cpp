// The daemon as its systemd unit runs it: with no capability outside the unit's bounding set, no
// new privileges, /usr and /var read-only and /etc as writable as the unit leaves it (the test's
// own /etc stands in for the host's). It runs in network and mount namespaces that a holder
// process of the test keeps, so a second daemon after a crash finds what the first one left: the
// engine, the firewall table, the DNS.
#include "DaemonHarness.hpp"

#include "Shared/Base/DaemonProtocol.hpp"
#include "Shared/Base/ProcessList.hpp"
#include "tests/fakes/SystemdUnit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <fstream>
#include <thread>

namespace nimbra::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

const fs::path kServiceUnit = NIMBRA_SOURCE_DIR "/packaging/nimbra-daemon.service";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kNsenter = "/usr/bin/nsenter";

// The unit's bounding set in setpriv's words: "-all,+net_admin,...".
std::string setprivBoundingSet(const std::vector<std::string>& capabilities) {
    std::string out = "-all";
    for (std::string name : capabilities) {
        if (name.rfind("CAP_", 0) == 0) name.erase(0, 4);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out += ",+" + name;
    }
    return out;
}

// A field of /proc/PID/status, without its name.
std::string statusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        const auto start = line.find_first_not_of(" \t", name.size() + 1);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return {};
}

std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

enum HolderStep { kHolderUnshare = 110, kHolderReadOnly, kHolderEtc, kHolderLoopback };

// What the unit's ReadWritePaths= opens up under /etc.
struct EtcAccess {
    bool etc = false;
    bool resolvConf = false;
};

EtcAccess etcAccessOf(const fs::path& unit) {
    EtcAccess access;
    for (std::string path : unitWords(unit, "ReadWritePaths")) {
        if (path.rfind('-', 0) == 0) path.erase(0, 1);
        access.etc = access.etc || path == "/etc";
        access.resolvConf = access.resolvConf || path == "/etc/resolv.conf";
    }
    return access;
}

// Makes the namespaces in the forked holder and keeps them until it is killed; only system calls.
[[noreturn]] void holdNamespaces(const char* etc, const char* resolvConf, EtcAccess access,
                                 int ready) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(kHolderUnshare);
    // As ProtectSystem=strict leaves them, every mount below included.
    mount_attr readOnly{};
    readOnly.attr_set = MOUNT_ATTR_RDONLY;
    for (const char* tree : {"/usr", "/var"}) {
        if (::mount(tree, tree, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount_setattr(AT_FDCWD, tree, AT_RECURSIVE, &readOnly, sizeof readOnly) != 0)
            ::_exit(kHolderReadOnly);
    }
    if (::mount(etc, "/etc", nullptr, MS_BIND, nullptr) != 0) ::_exit(kHolderEtc);
    if (!access.etc) {
        if (::mount_setattr(AT_FDCWD, "/etc", 0, &readOnly, sizeof readOnly) != 0 ||
            (access.resolvConf &&
             ::mount(resolvConf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0))
            ::_exit(kHolderEtc);
    }
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    if (probe < 0 || ::ioctl(probe, SIOCGIFFLAGS, &request) != 0) ::_exit(kHolderLoopback);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) ::_exit(kHolderLoopback);
    const char done = 1;
    if (::write(ready, &done, 1) != 1) ::_exit(kHolderLoopback);
    for (;;) ::pause();
}

// Enters the holder's namespaces in the forked child and becomes the daemon under setpriv.
[[noreturn]] void execSandboxed(const char* netns, const char* mntns, int output, char** argv,
                                char** envp) {
    const int net = ::open(netns, O_RDONLY | O_CLOEXEC);
    const int mnt = ::open(mntns, O_RDONLY | O_CLOEXEC);
    if (net < 0 || mnt < 0 || ::setns(net, CLONE_NEWNET) != 0 || ::setns(mnt, CLONE_NEWNS) != 0)
        ::_exit(125);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
        ::_exit(125);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

class SandboxedDaemonNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for network and mount namespaces";
        for (const char* tool : {kSetpriv, kNsenter, "/usr/sbin/nft"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
        capabilities_ = unitWords(kServiceUnit, "CapabilityBoundingSet");
        ASSERT_FALSE(capabilities_.empty()) << "no CapabilityBoundingSet= in " << kServiceUnit;
        if (!fs::exists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun";

        // Enough of the host's /etc for the tools; resolv.conf is a file of its own, as a network
        // manager writes it.
        fs::create_directories(etc());
        for (const char* name :
             {"passwd", "group", "nsswitch.conf", "hosts", "services", "protocols"})
            if (fs::exists(fs::path("/etc") / name))
                fs::copy_file(fs::path("/etc") / name, etc() / name);
        std::ofstream(resolvConf()) << RunningDaemon::originalResolvConf;
        engine_ = privateEngine(dir_);
        output_ = ::open((dir_.path / "daemon.out").c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(output_, 0);

        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const std::string etcSource = etc().string(), resolvConfSource = resolvConf().string();
        const EtcAccess access = etcAccessOf(kServiceUnit);
        holder_ = ::fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0)
            holdNamespaces(etcSource.c_str(), resolvConfSource.c_str(), access, ready[1]);
        ::close(ready[1]);
        char done = 0;
        const bool made = ::read(ready[0], &done, 1) == 1;
        ::close(ready[0]);
        if (!made) {
            const auto step = reapWithin(holder_, 5s);
            holder_ = -1;
            FAIL() << "the holder could not make the sandbox (step " << step.value_or(-1) << ")";
        }
    }

    void TearDown() override {
        for (pid_t pid : daemons_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (pid_t pid : processesRunning(engine_)) ::kill(pid, SIGKILL);
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            ::waitpid(holder_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }

    // Starts a daemon in the sandbox and waits until it serves its socket.
    pid_t startDaemon() {
        std::vector<std::string> argv = {kSetpriv,
                                         "--bounding-set=" + setprivBoundingSet(capabilities_),
                                         "--inh-caps=-all",
                                         "--no-new-privs",
                                         "--",
                                         NIMBRA_DAEMON_BIN};
        // Never the host's system bus: resolved there would change the host's DNS.
        std::vector<std::string> env = {
            "NIMBRA_SOCKET=" + socket().string(), "NIMBRA_WORKDIR=" + workDir().string(),
            "NIMBRA_SINGBOX=" + engine_,
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_.path / "no-bus").string()};
        std::vector<char*> args, envp;
        for (auto& word : argv) args.push_back(word.data());
        args.push_back(nullptr);
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string netns = "/proc/" + std::to_string(holder_) + "/ns/net";
        const std::string mntns = "/proc/" + std::to_string(holder_) + "/ns/mnt";
        const pid_t pid = ::fork();
        if (pid == 0)
            execSandboxed(netns.c_str(), mntns.c_str(), output_, args.data(), envp.data());
        if (pid > 0) daemons_.push_back(pid);
        EXPECT_TRUE(waitForListening(socket())) << "the daemon does not serve\n" << daemonOutput();
        return pid;
    }

    // Sends SIGTERM or SIGKILL and reaps the daemon; its exit status (-1 for a signal).
    std::optional<int> stopDaemon(pid_t pid, int signal) {
        ::kill(pid, signal);
        auto status = reapWithin(pid, 20s);
        if (status) daemons_.erase(std::find(daemons_.begin(), daemons_.end(), pid));
        return status;
    }

    ProgramResult inSandbox(std::vector<std::string> command) const {
        command.insert(command.begin(),
                       {kNsenter, "--net=/proc/" + std::to_string(holder_) + "/ns/net"});
        return runProgram(command, {});
    }
    bool tableLoaded() const {
        return inSandbox({"/usr/sbin/nft", "list", "table", "inet", protocol::killSwitchTable})
                   .exitStatus == 0;
    }
    // The connect's reply may come before the engine has set its group and made its interface.
    bool engineUp(pid_t engine) const {
        return eventually([&] {
            return effectiveGroup(engine) == protocol::engineGroupId &&
                   inSandbox({"/usr/sbin/ip", "link", "show", protocol::tunnelInterface})
                           .exitStatus == 0;
        });
    }

    // A connect as the application sends it: the kill switch on and the engine's tun inbound.
    json connectWithKillSwitch() const {
        json config = engineConfig();
        config["inbounds"].push_back({{"type", "tun"},
                                      {"tag", "tun-in"},
                                      {"interface_name", protocol::tunnelInterface},
                                      {"address", {protocol::tunnelAddress4}},
                                      {"mtu", 1400}});
        return ask(socket(), connectRequest(config, true));
    }

    std::string daemonOutput() const {
        return readFile(dir_.path / "daemon.out") + readFile(workDir() / "daemon.log");
    }
    fs::path socket() const { return dir_.path / "d.sock"; }
    fs::path workDir() const { return dir_.path / "work"; }
    fs::path etc() const { return dir_.path / "etc"; }
    fs::path resolvConf() const { return etc() / "resolv.conf"; }

    TempDir dir_;
    std::vector<std::string> capabilities_;
    std::string engine_;
    pid_t holder_ = -1;
    int output_ = -1;
    std::vector<pid_t> daemons_;
};

const std::string kTunnelNameserver = std::string("nameserver ") + protocol::tunnelResolver;

TEST_F(SandboxedDaemonNetns, ConnectsWithTheKillSwitchAndDnsAndUndoesBoth) {
    const pid_t daemon = startDaemon();
    ASSERT_FALSE(HasFailure());
    // The sandbox holds: the unit's capabilities and nothing more, no way to gain any.
    EXPECT_EQ(statusField(daemon, "NoNewPrivs"), "1");
    EXPECT_EQ(std::bitset<64>(std::stoull(statusField(daemon, "CapBnd"), nullptr, 16)).count(),
              capabilities_.size());

    const json reply = connectWithKillSwitch();
    ASSERT_EQ(reply["ok"], true) << reply.dump() << "\n" << daemonOutput();
    const pid_t engine = reply["pid"].get<pid_t>();
    EXPECT_TRUE(engineUp(engine)) << "the engine runs in its group and made its tun interface\n"
                                  << daemonOutput();
    EXPECT_EQ(statusField(engine, "CapBnd"), statusField(daemon, "CapBnd"));
    EXPECT_TRUE(tableLoaded());
    EXPECT_THAT(readFile(resolvConf()), HasSubstr(kTunnelNameserver));

    EXPECT_EQ(ask(socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    EXPECT_FALSE(tableLoaded());
    EXPECT_EQ(readFile(resolvConf()), RunningDaemon::originalResolvConf);
    EXPECT_TRUE(processesRunning(engine_).empty());
    EXPECT_EQ(stopDaemon(daemon, SIGTERM), 0);
}

// A daemon killed while connected leaves its engine, the table and the switched DNS; the next
// one ends that engine (another group's process, so reading its executable takes a capability)
// and undoes the rest before it serves.
TEST_F(SandboxedDaemonNetns, TheNextDaemonRepairsWhatAKilledOneLeft) {
    const pid_t first = startDaemon();
    ASSERT_FALSE(HasFailure());
    const json reply = connectWithKillSwitch();
    ASSERT_EQ(reply["ok"], true) << reply.dump() << "\n" << daemonOutput();
    const pid_t engine = reply["pid"].get<pid_t>();
    ASSERT_TRUE(engineUp(engine)) << daemonOutput();
    const int engineFd = process::openPidfd(engine);
    ASSERT_GE(engineFd, 0);
    struct ClosePidfd {
        int fd;
        ~ClosePidfd() { ::close(fd); }
    } closeEngineFd{engineFd};

    EXPECT_EQ(stopDaemon(first, SIGKILL), -1);
    ASSERT_FALSE(process::waitPidfd(engineFd, 300ms)) << "the engine did not outlive its daemon";
    ASSERT_TRUE(tableLoaded());
    ASSERT_THAT(readFile(resolvConf()), HasSubstr(kTunnelNameserver));

    const pid_t second = startDaemon();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(process::waitPidfd(engineFd, 5s)) << "the orphaned engine still runs\n"
                                                  << daemonOutput();
    EXPECT_THAT(readFile(workDir() / "daemon.log"),
                HasSubstr("orphaned sing-box pid=" + std::to_string(engine) +
                          " from a previous daemon — terminating"));
    EXPECT_FALSE(tableLoaded());
    EXPECT_EQ(readFile(resolvConf()), RunningDaemon::originalResolvConf);
    EXPECT_EQ(stopDaemon(second, SIGTERM), 0);
}

// A network manager replaces resolv.conf by a new file while connected: the daemon points the new
// file at the tunnel again, and disconnecting keeps the network's servers.
TEST_F(SandboxedDaemonNetns, AResolvConfReplacedByTheNetworkIsSwitchedAgainAndKept) {
    const pid_t daemon = startDaemon();
    ASSERT_FALSE(HasFailure());
    const json reply = connectWithKillSwitch();
    ASSERT_EQ(reply["ok"], true) << reply.dump() << "\n" << daemonOutput();
    ASSERT_THAT(readFile(resolvConf()), HasSubstr(kTunnelNameserver));

    const std::string fromNetwork = "# from the network manager\nnameserver 198.51.100.53\n";
    std::ofstream(etc() / ".resolv.conf.new") << fromNetwork;
    fs::rename(etc() / ".resolv.conf.new", resolvConf());
    EXPECT_TRUE(eventually([&] {
        return readFile(resolvConf()).find(kTunnelNameserver) != std::string::npos;
    })) << readFile(resolvConf())
        << daemonOutput();

    EXPECT_EQ(ask(socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    EXPECT_EQ(readFile(resolvConf()), fromNetwork);
    EXPECT_EQ(stopDaemon(daemon, SIGTERM), 0);
}

}  // namespace
}  // namespace nimbra::test
