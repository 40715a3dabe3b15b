/*
 * Runs a DaemonClient and a VpnManager against a live daemon process over its socket, and checks
 * competing-tunnel detection against real network devices. The daemon tests create the application
 * object first, because waiting on a coroutine spins an event loop. Each starts its own
 * RunningDaemon, so no daemon state passes between them. The detection test needs root and no
 * daemon: a thread enters a fresh network namespace, builds devices with the ip tool, runs the
 * detection there and hands the result back through captured locals.
 */
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCoroTask>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/CompetingVPN.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/VpnManager.hpp"
#include "AppEnvironment.hpp"
#include "DaemonHarness.hpp"

namespace nimbra::vpn {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Turns the asynchronous send into a blocking call: waitFor runs a nested event loop until the
// named task has finished.
DaemonClient::Result ask(DaemonClient& client, Json request) {
    auto task = client.send(std::move(request), 3.0);
    return QCoro::waitFor(task);
}

TEST(DaemonClientWithRealDaemon, PingStatusAndRefusals) {
    nimbra::test::ensureApp();
    nimbra::test::RunningDaemon daemon;
    DaemonClient client(daemon.socket().string());

    const auto ping = ask(client, Json{{"cmd", "ping"}});
    ASSERT_TRUE(ping.delivered()) << ping.error->description();
    EXPECT_EQ(ping.reply.value("ok", false), true);

    const auto status = ask(client, Json{{"cmd", "status"}});
    ASSERT_TRUE(status.delivered()) << status.error->description();
    EXPECT_EQ(status.reply.value("daemon_version", ""), VpnManager::expectedDaemonVersion);
    // The fallback is the opposite of the expected value, so a reply without the key fails instead
    // of passing by default.
    EXPECT_EQ(status.reply.value("running", true), false);

    const auto unknown = ask(client, Json{{"cmd", "fly"}});
    ASSERT_TRUE(unknown.delivered());
    EXPECT_EQ(unknown.reply.value("error", ""), "bad_request");
    EXPECT_EQ(unknown.reply.value("detail", ""), "unknown cmd fly");

    // Once the daemon is gone its socket no longer answers.
    daemon.process->terminate();
    const auto gone = ask(client, Json{{"cmd", "ping"}});
    ASSERT_FALSE(gone.delivered());
    // Any error kind passes except badResponse, since a stopped daemon sends nothing that could be
    // malformed.
    EXPECT_NE(gone.error->kind, DaemonClient::ClientError::Kind::badResponse);
}

TEST(DaemonClientWithRealDaemon, ManagerFindsNoTunnelAndReadsTheDaemonsStatus) {
    nimbra::test::ensureApp();
    nimbra::test::InMemoryVpnServices fake;
    nimbra::test::RunningDaemon daemon;
    {
        // No registrar is passed, so the manager works with the daemon already running. The inner
        // block destroys it before the daemon and the fakes.
        VpnManager manager(
            fake.services(std::make_shared<DaemonClient>(daemon.socket().string()), nullptr));
        auto status = manager.daemonStatus();
        const auto reply = QCoro::waitFor(status);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->value("protocol", 0), 1);
        EXPECT_EQ(manager.state(), VpnManager::State::disconnected());
        EXPECT_FALSE(manager.killSwitchHolding());
        auto lines = manager.daemonDetails(5);
        EXPECT_LE(QCoro::waitFor(lines).size(), 5u);
    }
}

// The child inherits the calling thread's network namespace, which is what lets the setup steps
// act inside it. argv must not be empty, as its first element names the program.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code of 2 comes back as 2; death by a signal gives -1, the same as a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CompetingVPNInNamespace, SeesForeignTunnelsButNotOurOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    std::vector<std::string> found;
    std::string failure;
    // A thread of its own enters the namespace; it ends with the thread.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            // A return here leaves just the lambda, so the reason travels out in a string that is
            // read after the join.
            failure = "unshare(CLONE_NEWNET) failed";
            return;
        }
        // No step sets a link up, so detection has to work on devices that are still down.
        const std::vector<std::vector<std::string>> setup = {
            {"ip", "tuntap", "add", "dev", "tun7", "mode", "tun"},
            {"ip", "addr", "add", "10.9.0.1/24", "dev", "tun7"},
            {"ip", "tuntap", "add", "dev", "wg3", "mode", "tun"},
            {"ip", "addr", "add", "172.29.213.1/30", "dev", "wg3"},
            {"ip", "tuntap", "add", "dev", "eth9", "mode", "tap"},
            {"ip", "addr", "add", "10.10.0.1/24", "dev", "eth9"},
        };
        for (const auto& step : setup) {
            if (run(step) != 0) {
                // Reads elements 1 to 3, so every step needs at least four words; a failed first
                // step reports "tuntap add dev".
                failure = "setup step failed: " + step[1] + " " + step[2] + " " + step[3];
                return;
            }
        }
        found = CompetingVPN::detect();
    }).join();
    // Checked first, because a failed setup also leaves the list empty.
    ASSERT_TRUE(failure.empty()) << failure;
    // Demands exactly one entry, so reporting wg3 or the tap device eth9 fails too.
    EXPECT_THAT(found, ElementsAre("tun7"));
}

}  // namespace
}  // namespace nimbra::vpn
