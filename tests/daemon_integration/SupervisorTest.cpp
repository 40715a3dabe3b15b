// The engine supervisor end to end: the real daemon in its own network and mount namespace, the
// stand-in engine, the real socket. The stand-in's marker fields make it fail, crash or hang.
#include "DaemonHarness.hpp"
#include "Shared/Base/DaemonProtocol.hpp"
#include "tests/fakes/DatagramProbe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace nimbra::test;
namespace protocol = nimbra::protocol;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr gid_t engineGroup = protocol::engineGroupId;
// The tests look for this line as a substring of the resolver file, so other lines around it do
// not matter.
const std::string tunnelResolver = std::string("nameserver ") + protocol::tunnelResolver;

// Asks the daemon anew on each call, so a polling lambda sees the state change.
json status(const RunningDaemon& daemon) {
    return ask(daemon.socket(), {{"cmd", "status"}});
}

// A file that does not exist yet leaves the count at 0, so a caller can poll a counter before the
// engine has written it.
int counter(const RunningDaemon& daemon, const char* name) {
    int count = 0;
    std::ifstream(daemon.workDir() / name) >> count;
    return count;
}

// Whether our table is loaded in the daemon's network namespace.
bool tableLoaded(const RunningDaemon& daemon) {
    // The kernel keeps a ruleset per network namespace, so nft has to run inside the daemon's,
    // reached through its pid. The exit status is also non-zero when nsenter or nft itself fails,
    // so a false result means something only while the daemon lives and nft is installed.
    auto result = runProgram(
        {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(daemon.process->pid()) + "/ns/net",
         "/usr/sbin/nft", "list", "table", "inet", protocol::killSwitchTable},
        {});
    return result.exitStatus == 0;
}

std::string dns(const RunningDaemon& daemon) {
    return readFile(daemon.resolvConf());
}

// Searches the lines the daemon returns over its socket, not daemon.log on disk. Each line is
// searched by itself, so a text that spans two lines is not found.
bool detailSeen(const RunningDaemon& daemon, const std::string& text) {
    json lines = ask(daemon.socket(), {{"cmd", "log"}, {"daemon", true}, {"lines", 200}})["lines"];
    return std::any_of(lines.begin(), lines.end(), [&](const json& line) {
        return line.get<std::string>().find(text) != std::string::npos;
    });
}

// What a connect/crash/disconnect cycle must leave behind: nothing.
void expectCleanedUp(const RunningDaemon& daemon) {
    // Only the engine's end is polled. The files and the DNS are checked once, so they must
    // already be back when the reply to the preceding request arrives.
    EXPECT_TRUE(eventually([&] { return processesRunning(daemon.engine()).empty(); }, 5s))
        << "an engine still runs";
    EXPECT_EQ(dns(daemon), RunningDaemon::originalResolvConf);
    EXPECT_FALSE(fs::exists(daemon.workDir() / "dns-backup.json"));
    EXPECT_FALSE(fs::exists(daemon.workDir() / "killswitch.json"));
    // Without nft the lookup would fail and read as "not loaded" whatever the state.
    if (nftAvailable()) {
        EXPECT_FALSE(tableLoaded(daemon));
    }
}

class SupervisorTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps gtest from running the test body, so no daemon is started.
    void SetUp() override { SKIP_UNLESS_ISOLATED(); }
};

TEST_F(SupervisorTest, ConnectRunsTheEngineUnderItsGroupAndDisconnectUndoesEverything) {
    RunningDaemon daemon;
    json reply = ask(daemon.socket(), connectRequest(engineConfig()));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const pid_t pid = reply["pid"];
    EXPECT_EQ(effectiveGroup(pid), engineGroup);
    // The exact list also shows that no second engine process, such as one from the configuration
    // check, is left beside the one in the reply.
    EXPECT_EQ(processesRunning(daemon.engine()), std::vector<pid_t>{pid});

    const fs::path config = daemon.workDir() / "config.json";
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = readFile(config);
    // The order of the keys is checked on the raw text, because a parsed json object holds its
    // keys sorted and would hide it.
    EXPECT_LT(text.find("\"inbounds\""), text.find("\"log\""));
    EXPECT_LT(text.find("\"log\""), text.find("\"outbounds\""));
    EXPECT_EQ(json::parse(text)["log"], json({{"level", "info"}, {"timestamp", true}}));

    EXPECT_THAT(dns(daemon), HasSubstr(tunnelResolver));
    json running = status(daemon);
    EXPECT_EQ(running["running"], true);
    EXPECT_EQ(running["pid"], pid);
    EXPECT_TRUE(running["since"].is_number());
    EXPECT_FALSE(running.contains("restarting"));
    // The newline closes the match: without it "control hosts: 1" would also accept "control
    // hosts: 12".
    EXPECT_THAT(
        readFile(daemon.workDir() / "daemon.log"),
        HasSubstr("  sing-box started pid=" + std::to_string(pid) + ", control hosts: 1\n"));
    EXPECT_TRUE(detailSeen(daemon, "connect timing: kill switch off "));

    // Comparing the whole reply also fails on an extra field, which a look at "ok" alone would
    // miss.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    EXPECT_EQ(status(daemon)["running"], false);
    EXPECT_TRUE(detailSeen(daemon, "disconnect timing: sing-box "));
    expectCleanedUp(daemon);
}

TEST_F(SupervisorTest, FailedConnectsReplyWithTheirCauseAndStartNothing) {
    RunningDaemon daemon;
    // The check rejects this configuration before an engine is started, and the text it printed
    // comes back as the detail, prefix included.
    json reply = ask(daemon.socket(),
                     connectRequest(engineConfig({{"check_error", "outbound proxy: bad uuid"}})));
    EXPECT_EQ(reply, json({{"ok", false},
                           {"error", "bad_config"},
                           {"detail", "FATAL[0000] outbound proxy: bad uuid"}}));

    // An engine that ends within the start-up wait: its last lines are the detail.
    reply = ask(daemon.socket(), connectRequest(engineConfig({{"exit_after", 0.3}})));
    EXPECT_EQ(reply["error"], "start_failed");
    EXPECT_THAT(reply["detail"].get<std::string>(), HasSubstr("connection refused"));
    // A start that fails belongs to the connect's own reply. It is not a crash of a running
    // engine, so status shows neither an error nor a pending restart.
    json after = status(daemon);
    EXPECT_EQ(after["running"], false);
    EXPECT_FALSE(after.contains("last_error"));
    EXPECT_FALSE(after.contains("restarting"));
    expectCleanedUp(daemon);
}

TEST_F(SupervisorTest, AHungCheckIsKilledAtItsLimit) {
    RunningDaemon daemon;
    const auto started = std::chrono::steady_clock::now();
    Client client(daemon.socket());
    client.send(connectRequest(engineConfig({{"check_hang", true}})).dump() + "\n");
    // The read may wait longer than the 15 s allowed below, so a reply after, say, 17 s fails on
    // the elapsed time and not as a missing reply.
    auto reply = client.readJson(20s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, json({{"ok", false}, {"error", "bad_config"}, {"detail", "timeout"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(processesRunning(daemon.engine()).empty()) << "the hung check is gone";
    // The daemon still answers after it had to kill the check.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "ping"}})["pong"], true);
}

TEST_F(SupervisorTest, ADisconnectOnAnotherConnectionCancelsAConnectInProgress) {
    RunningDaemon daemon;
    // Two clients are needed: the first has its connect in flight and its reply is read only after
    // the disconnect has been sent on the second.
    Client connecting(daemon.socket());
    connecting.send(connectRequest(engineConfig()).dump() + "\n");
    // The connect is in its start-up wait when the disconnect arrives.
    ASSERT_TRUE(eventually([&] { return !processesRunning(daemon.engine()).empty(); }, 5s));
    Client disconnecting(daemon.socket());
    disconnecting.send("{\"cmd\":\"disconnect\"}\n");
    // Each connection gets the reply to its own request: the connect ends as cancelled, and the
    // disconnect succeeds.
    EXPECT_EQ(connecting.readJson(), json({{"ok", false}, {"error", "cancelled"}}));
    EXPECT_EQ(disconnecting.readJson(), json({{"ok", true}}));
    expectCleanedUp(daemon);
    // The disconnect has been handled: the next connect goes through.
    EXPECT_EQ(ask(daemon.socket(), connectRequest(engineConfig()))["ok"], true);
}

TEST_F(SupervisorTest, AKilledEngineIsRestartedAndAReconnectAndDisconnectLeaveNothing) {
    RunningDaemon daemon;
    json reply = ask(daemon.socket(), connectRequest(engineConfig()));
    ASSERT_EQ(reply["ok"], true);
    ::kill(reply["pid"].get<pid_t>(), SIGKILL);

    json seen;
    // The lambda stores the reply it accepted, and the checks below read that snapshot. A fresh
    // query could already show the next engine, since the first restart comes after only 1.0 s.
    ASSERT_TRUE(eventually([&] { return (seen = status(daemon)).contains("restarting"); }, 3s));
    EXPECT_EQ(seen["running"], false);
    EXPECT_EQ(seen["restart_attempt"], 1);
    // Death by a signal is reported with the signal's number: SIGKILL is 9, so the code is 9 and
    // the text "exit 9".
    EXPECT_EQ(seen["last_exit_code"], SIGKILL);
    EXPECT_EQ(seen["last_error"], "exit 9");
    EXPECT_EQ(dns(daemon), RunningDaemon::originalResolvConf)
        << "DNS is restored while no engine runs";

    // Again the accepted snapshot is kept, now that of the restarted engine, which must have a new
    // pid and the tunnel's DNS back in place.
    ASSERT_TRUE(eventually([&] { return (seen = status(daemon))["running"] == true; }, 5s));
    EXPECT_NE(seen["pid"], reply["pid"]);
    // A restart reports the child as soon as it exists, which may be before it has set its group.
    EXPECT_TRUE(eventually([&] { return effectiveGroup(seen["pid"]) == engineGroup; }, 2s));
    EXPECT_FALSE(seen.contains("restarting"));
    EXPECT_THAT(dns(daemon), HasSubstr(tunnelResolver));
    EXPECT_THAT(readFile(daemon.workDir() / "daemon.log"),
                HasSubstr("  sing-box died — restart 1/3 in 1.0s\n"));

    // This connect meets a running engine that came from a restart. The disconnect after it must
    // leave neither that engine nor its replacement.
    EXPECT_EQ(ask(daemon.socket(), connectRequest(engineConfig()))["ok"], true);
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    expectCleanedUp(daemon);
}

TEST_F(SupervisorTest, FourFastCrashesGiveUpAndKeepTheKillSwitch) {
    if (!nftAvailable()) GTEST_SKIP() << "nft is not installed";
    RunningDaemon daemon;
    // The first run outlives the start-up wait; every restart dies at once.
    json reply =
        ask(daemon.socket(), connectRequest(engineConfig({{"crash_after", {1.7, 0.05}}}), true));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    // The limit has to cover the first run of 1.7 s and the delays before three restarts, the last
    // of which alone takes 5.0 s.
    ASSERT_TRUE(eventually(
        [&] {
            return readFile(daemon.workDir() / "daemon.log").find("times in a row") !=
                   std::string::npos;
        },
        20s));
    const std::string log = readFile(daemon.workDir() / "daemon.log");
    EXPECT_THAT(log, HasSubstr("restart 3/3 in 5.0s\n"));
    EXPECT_THAT(
        log,
        HasSubstr("  sing-box died 4 times in a row — giving up; kill switch keeps the block until "
                  "disconnect/connect\n"));
    // One connect and three restarts make four runs, so the fourth death is the one that gives up.
    EXPECT_EQ(counter(daemon, "fake-sing-box.runs"), 4);
    json after = status(daemon);
    EXPECT_EQ(after["running"], false);
    EXPECT_FALSE(after.contains("restarting"));
    EXPECT_EQ(after["last_exit_code"], 2);
    EXPECT_THAT(after["last_error"].get<std::string>(), HasSubstr("panic"));
    // After giving up, the resolver file is the original again while the block stays loaded. It
    // takes the disconnect below to lift it.
    EXPECT_EQ(after["killswitch"], true);
    EXPECT_TRUE(tableLoaded(daemon));
    EXPECT_EQ(dns(daemon), RunningDaemon::originalResolvConf);

    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    expectCleanedUp(daemon);
}

TEST_F(SupervisorTest, KillSwitchAndResolvConfEndToEndWithHold) {
    if (!nftAvailable()) GTEST_SKIP() << "nft is not installed";
    RunningDaemon daemon;
    // The second argument of connectRequest asks for the kill switch.
    json reply = ask(daemon.socket(), connectRequest(engineConfig(), true));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_TRUE(tableLoaded(daemon));
    EXPECT_THAT(dns(daemon), HasSubstr(tunnelResolver));
    json running = status(daemon);
    EXPECT_EQ(running["killswitch"], true);
    EXPECT_GT(running["killswitch_rules"].get<int>(), 0);

    // Hold ends the engine and gives the DNS back, but the block stays.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "hold"}}), json({{"ok", true}, {"killswitch", true}}));
    EXPECT_TRUE(processesRunning(daemon.engine()).empty());
    EXPECT_EQ(dns(daemon), RunningDaemon::originalResolvConf);
    EXPECT_TRUE(tableLoaded(daemon));

    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    expectCleanedUp(daemon);

    // A kill switch whose servers resolve nowhere refuses the connect.
    json nowhere = engineConfig();
    // The top-level domain "invalid" is reserved and never resolves, so no address is found to let
    // through the block. The refused connect must not leave a table behind either.
    nowhere["outbounds"][0]["server"] = "no-such-host.invalid";
    EXPECT_EQ(ask(daemon.socket(), connectRequest(nowhere, true)),
              json({{"ok", false}, {"error", "killswitch_no_servers"}}));
    expectCleanedUp(daemon);

    // SIGTERM while connected: the daemon stops the engine, gives the DNS back and lifts the block.
    ASSERT_EQ(ask(daemon.socket(), connectRequest(engineConfig(), true))["ok"], true);
    EXPECT_EQ(daemon.process->terminate(), 0);
    // expectCleanedUp does not fit here: with the daemon gone its /proc entry is gone too, and
    // tableLoaded would be false in any case. The absence of killswitch.json is checked instead.
    EXPECT_TRUE(processesRunning(daemon.engine()).empty());
    EXPECT_EQ(dns(daemon), RunningDaemon::originalResolvConf);
    EXPECT_FALSE(fs::exists(daemon.workDir() / "killswitch.json"));
}

// The engine runs as root: a document naming a file for it is refused before anything changes.
TEST_F(SupervisorTest, ARefusedConfigurationLeavesTheRunningTunnelAsItWas) {
    if (!nftAvailable()) GTEST_SKIP() << "nft is not installed";
    RunningDaemon daemon;
    ASSERT_EQ(ask(daemon.socket(), connectRequest(engineConfig(), true))["ok"], true);
    // The status and the written document are kept from before the refusal, to compare with what
    // is there after it.
    const json before = status(daemon);
    const fs::path written = daemon.workDir() / "config.json";
    const std::string document = readFile(written);

    json bad = engineConfig();
    bad["experimental"] = {{"cache_file", {{"enabled", true}, {"path", "/etc/cron.d/nimbra"}}}};
    // The refused request also asks for no kill switch, so if any of it were applied before the
    // refusal, the checks of the block below would notice.
    EXPECT_EQ(
        ask(daemon.socket(), connectRequest(bad, false)),
        json({{"ok", false}, {"error", "bad_config"}, {"detail", "experimental is not allowed"}}));

    const json after = status(daemon);
    EXPECT_EQ(after["running"], true);
    EXPECT_EQ(after["pid"], before["pid"]);
    EXPECT_EQ(after["killswitch"], true);
    EXPECT_TRUE(tableLoaded(daemon));
    EXPECT_THAT(dns(daemon), HasSubstr(tunnelResolver));
    EXPECT_EQ(readFile(written), document);
    // The same pid and a single run together show that the engine was neither replaced nor
    // restarted.
    EXPECT_EQ(counter(daemon, "fake-sing-box.runs"), 1);
    EXPECT_TRUE(detailSeen(daemon, "engine config: experimental is not allowed"));

    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    expectCleanedUp(daemon);
}

// Reconnects with the kill switch never lift the block: a sender inside the daemon's namespace
// towards a refused address, counted at the far end of a veth pair in a namespace of the test's.
TEST_F(SupervisorTest, ReconnectsWithTheKillSwitchLetNothingOut) {
    if (!nftAvailable()) GTEST_SKIP() << "nft is not installed";
    RunningDaemon daemon;
    // The setup adds a link and an address to the daemon's network namespace, which must not be
    // one shared with the host.
    if (!daemon.isolated()) GTEST_SKIP() << "needs the daemon in a namespace of its own";
    const std::string daemonNet = "/proc/" + std::to_string(daemon.process->pid()) + "/ns/net";
    // The test's pid keeps the name apart from that of another test process running at the same
    // time.
    const std::string peer = "nimbra-sv-" + std::to_string(::getpid());
    // The destructor removes the namespace on every way out of the test, including the return
    // inside a failed ASSERT. Deleting it destroys veth1 and with it the other end, veth0. It is
    // declared before the setup runs, so a setup that stops halfway is undone too; the result of
    // the command is ignored.
    struct PeerNamespace {
        std::string name;
        ~PeerNamespace() { runProgram({"/usr/sbin/ip", "netns", "del", name}, {}); }
    } cleanup{peer};
    const std::vector<std::vector<std::string>> setup = {
        {"/usr/sbin/ip", "netns", "add", peer},
        {"/usr/bin/nsenter", "--net=" + daemonNet, "/usr/sbin/ip", "link", "add", "veth0", "type",
         "veth", "peer", "name", "veth1", "netns", peer},
        {"/usr/bin/nsenter", "--net=" + daemonNet, "/usr/sbin/ip", "addr", "add", "192.0.2.1/24",
         "dev", "veth0"},
        {"/usr/bin/nsenter", "--net=" + daemonNet, "/usr/sbin/ip", "link", "set", "veth0", "up"},
        {"/usr/sbin/ip", "-n", peer, "addr", "add", "192.0.2.99/24", "dev", "veth1"},
        {"/usr/sbin/ip", "-n", peer, "link", "set", "veth1", "up"},
    };
    for (const auto& command : setup) {
        auto result = runProgram(command, {});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    }
    DatagramProbe probe(daemonNet, "/var/run/netns/" + peer, "192.0.2.99", 9999);
    ASSERT_TRUE(probe.ready());
    // Without this proof that datagrams arrive, a count of zero later would say nothing about the
    // block.
    ASSERT_TRUE(probe.waitForArrival()) << "the probe's path works before the block";

    ASSERT_EQ(ask(daemon.socket(), connectRequest(engineConfig(), true))["ok"], true);
    std::this_thread::sleep_for(100ms);  // what was on the wire before the block arrives
    // Counting starts afresh here, with the block in place, so from now on a single datagram is a
    // leak.
    probe.reset();
    // Each round connects over a running engine with no disconnect between, so the old block has
    // to hand over to the new one without a gap.
    for (int round = 0; round < 3; ++round) {
        json reply = ask(daemon.socket(), connectRequest(engineConfig(), true));
        ASSERT_EQ(reply["ok"], true) << reply.dump();
    }
    // A hold and a connect after it keep the block too.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "hold"}}), json({{"ok", true}, {"killswitch", true}}));
    ASSERT_EQ(ask(daemon.socket(), connectRequest(engineConfig(), true))["ok"], true);
    EXPECT_EQ(probe.received(), 0) << "datagrams escaped during reconnects";

    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    // An arrival now also shows that the probe was still sending, so the zero above was the work
    // of the block.
    EXPECT_TRUE(probe.waitForArrival()) << "the block is lifted at disconnect";
    expectCleanedUp(daemon);
}

TEST_F(SupervisorTest, ADisconnectDuringTheRestartDelayCancelsTheRestart) {
    // The cancelled restart can be tested without nft too; only the block is then left out of the
    // request and of the expectation.
    const bool killSwitch = nftAvailable();
    RunningDaemon daemon;
    json reply = ask(daemon.socket(), connectRequest(engineConfig(), killSwitch));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ::kill(reply["pid"].get<pid_t>(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return status(daemon).contains("restarting"); }, 3s));
    EXPECT_EQ(status(daemon)["killswitch"], killSwitch) << "the block stays through a crash";
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    // The first restart is due 1.0 s after the crash, so after 1.5 s one that was not cancelled
    // would show as a second run.
    std::this_thread::sleep_for(1500ms);  // past the restart's delay
    json after = status(daemon);
    EXPECT_EQ(after["running"], false);
    EXPECT_FALSE(after.contains("restarting"));
    EXPECT_EQ(counter(daemon, "fake-sing-box.runs"), 1);
    expectCleanedUp(daemon);
}

TEST_F(SupervisorTest, ReloadSignalsTheEngineAndDisconnectFallsBackToSigkill) {
    RunningDaemon daemon;
    // With no engine running there is nothing to signal, and the reload is refused.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "reload"}}), json({{"ok", false}}));
    ASSERT_EQ(ask(daemon.socket(), connectRequest(engineConfig({{"ignore_sigterm", true}})))["ok"],
              true);
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "reload"}, {"reason", "test"}}), json({{"ok", true}}));
    EXPECT_TRUE(eventually([&] { return counter(daemon, "fake-sing-box.reloads") == 1; }, 20s));
    json after = status(daemon);
    // A reload asked for over the socket counts in auto_reloads; one caused by a wake counts in
    // wake_resets instead.
    EXPECT_EQ(after["auto_reloads"], 1);
    EXPECT_TRUE(after["last_auto_reload"].is_number());

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    // The reply must wait until the engine has had its time to obey SIGTERM. A SIGKILL sent at
    // once would bring it back far sooner than 2.9 s.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
    EXPECT_THAT(readFile(daemon.workDir() / "daemon.log"),
                HasSubstr("  sing-box ignored SIGTERM — SIGKILL\n"));
    expectCleanedUp(daemon);
}

// A private message bus on a path socket (abstract ones stay in the test's network namespace);
// the test plays logind on it.
class PrivateBus {
public:
    // Each step that fails leaves logind_ null, which ready() reports, so the test can skip where
    // no bus can be run.
    explicit PrivateBus(const fs::path& dir) : path_(dir / "bus") {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
        std::vector<std::string> argv = {"/usr/bin/dbus-daemon", "--session", "--nofork",
                                         "--address=unix:path=" + path_.string()};
        std::vector<char*> args;
        // posix_spawn wants mutable pointers and a closing null. They point into the strings of
        // argv, which must therefore stay unchanged until the call returns.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        char* env[] = {nullptr};
        // After a failed spawn the pid is not to be relied on. It is set to -1, which the
        // destructor's test for a positive pid leaves alone; passed to kill, -1 would mean every
        // process the caller may signal.
        if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), env) != 0) pid_ = -1;
        if (pid_ > 0 && waitForPath(path_, 5s) && sd_bus_new(&logind_) >= 0) {
            const std::string address = address_();
            // The address and the bus-client flag have to be set before the start, and the name
            // can be requested only after it. On failure sd_bus_flush_close_unref returns null,
            // which marks the bus as not ready.
            if (sd_bus_set_address(logind_, address.c_str()) < 0 ||
                sd_bus_set_bus_client(logind_, 1) < 0 || sd_bus_start(logind_) < 0 ||
                sd_bus_request_name(logind_, "org.freedesktop.login1", 0) < 0)
                logind_ = sd_bus_flush_close_unref(logind_);
        }
    }
    // The connection is closed while the bus still runs, then the bus is ended and waited for, so
    // it does not stay behind as a zombie.
    ~PrivateBus() {
        sd_bus_flush_close_unref(logind_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return logind_ != nullptr; }
    std::string address_() const { return "unix:path=" + path_.string(); }
    // In logind's PrepareForSleep a true argument comes before sleep and false after it, so the 0
    // reports a wake. No event loop serves this connection, so the flush makes sure the signal is
    // sent.
    void wake() {
        sd_bus_emit_signal(logind_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", 0);
        sd_bus_flush(logind_);
    }

private:
    fs::path path_;
    pid_t pid_ = -1;
    sd_bus* logind_ = nullptr;
};

TEST_F(SupervisorTest, TwoWakeReportsGiveOneReload) {
    // Destruction runs in reverse order: the daemon stops first, then the bus, and the directory
    // with its socket goes last.
    TempDir busDir;
    PrivateBus bus(busDir.path);
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon cannot host a private bus here";
    RunningDaemon daemon({"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address_()});
    // A bus does not keep signals for later subscribers, so the wake may be sent only once the
    // daemon is watching.
    ASSERT_TRUE(eventually([&] {
        return readFile(daemon.workDir() / "daemon.log").find("power: watching") !=
               std::string::npos;
    }));
    EXPECT_THAT(readFile(daemon.workDir() / "daemon.log"),
                Not(HasSubstr("relying on the clock only")));
    ASSERT_EQ(ask(daemon.socket(), connectRequest(engineConfig()))["ok"], true);

    bus.wake();
    bus.wake();
    // A guard, not a measurement: under the sanitizers on a loaded machine the reload is slow.
    ASSERT_TRUE(eventually([&] { return counter(daemon, "fake-sing-box.reloads") >= 1; }, 20s));
    // Reaching one reload is not enough: this pause gives a second one, from the second signal,
    // time to show before the exact count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(counter(daemon, "fake-sing-box.reloads"), 1);
    json after = status(daemon);
    EXPECT_EQ(after["wake_resets"], 1);
    EXPECT_TRUE(after["last_wake_reset"].is_number());
    EXPECT_EQ(after["auto_reloads"], 0);
    EXPECT_THAT(readFile(daemon.workDir() / "daemon.log"),
                HasSubstr("  power: full wake — sing-box reloaded (wake reloads so far: 1)\n"));
}

TEST_F(SupervisorTest, ANetworkChangeReappliesTheDns) {
    RunningDaemon daemon;
    ASSERT_EQ(ask(daemon.socket(), connectRequest(engineConfig()))["ok"], true);
    const std::string netns = "--net=/proc/" + std::to_string(daemon.process->pid()) + "/ns/net";
    // A link appears in the daemon's namespace: one report after the debounce, nothing to mend.
    auto added = runProgram(
        {"/usr/bin/nsenter", netns, "/usr/sbin/ip", "link", "add", "t0", "type", "dummy"}, {});
    // Where the dummy link type cannot be created, a veth pair serves as well: all that is needed
    // is a new link named t0.
    if (added.exitStatus != 0)
        added = runProgram({"/usr/bin/nsenter", netns, "/usr/sbin/ip", "link", "add", "t0", "type",
                            "veth", "peer", "name", "t1"},
                           {});
    ASSERT_EQ(added.exitStatus, 0) << added.output;
    EXPECT_FALSE(detailSeen(daemon, "network: changed")) << "reported before the debounce";
    // "0 of 1" means the one service was looked at and still had the tunnel's resolver, so nothing
    // was rewritten.
    ASSERT_TRUE(eventually(
        [&] { return detailSeen(daemon, "network: changed, dns re-applied to 0 of 1"); }, 8s));

    // The system rewrites the resolver file, then the network changes again: the tunnel's resolver
    // is put back. (A bind-mounted file's own writes are not seen by a watch on /etc.)
    std::ofstream(daemon.resolvConf(), std::ios::trunc) << "nameserver 198.51.100.1\n";
    // Bringing the link up is the change that makes the daemon look at the resolver file again.
    added = runProgram({"/usr/bin/nsenter", netns, "/usr/sbin/ip", "link", "set", "t0", "up"}, {});
    ASSERT_EQ(added.exitStatus, 0) << added.output;
    EXPECT_TRUE(
        eventually([&] { return dns(daemon).find(tunnelResolver) != std::string::npos; }, 8s))
        << dns(daemon);
    // The line follows the file's rewrite.
    EXPECT_TRUE(eventually([&] {
        return detailSeen(
            daemon, "network: changed, dns re-applied to 1 of 1 service(s), on tunnel: 1 of 1");
    }));
    // The rewrite was the network's: a disconnect leaves its servers, not the ones from before.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    // This differs from originalResolvConf on purpose, so expectCleanedUp cannot be used here.
    EXPECT_EQ(dns(daemon), "nameserver 198.51.100.1\n");
}

}  // namespace
