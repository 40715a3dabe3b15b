#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCoroTask>
#include <QTest>

#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/DirectDaemonRegistrar.hpp"
#include "App/VPN/VpnManager.hpp"
#include "AppEnvironment.hpp"
#include "DaemonHarness.hpp"

namespace nimbra::vpn {
namespace {

TunnelConfig sampleConfig() {
    std::ifstream in(std::string(NIMBRA_FIXTURES_DIR) + "/vpn/sample_subscription.json");
    const auto subscription = data::SubscriptionResponse::decode(data::Json::parse(in));
    TunnelConfig config;
    for (const auto& server : subscription.servers) {
        if (server.isSelectable())
            config.servers.push_back(
                {server.id, server.name, server.country, server.outbound.data});
    }
    config.killSwitch = true;
    config.dns = data::DnsCatalog::spec(data::DnsCatalog::kDefaultId);
    return config;
}

Json statusOf(VpnManager& manager) {
    auto asking = manager.daemonStatus();
    const auto status = QCoro::waitFor(asking);
    return status.value_or(Json::object());
}

// The whole road of a connect: the application's manager registers a development daemon (in a
// network and mount namespace of its own), which checks and starts the stand-in engine with the
// kill switch; the monitor keeps it connected; a disconnect leaves nothing behind.
TEST(ConnectionEndToEnd, ConnectMonitorAndDisconnectThroughTheDaemon) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the daemon runs in a private network and mount namespace";
    nimbra::test::ensureApp();
    nimbra::test::InMemoryVpnServices fake;
    nimbra::test::TempDir dir;

    // An engine of this test's own: a daemon ends every engine running from its engine path.
    const std::string engine = nimbra::test::privateEngine(dir);
    auto registrar = std::make_shared<DirectDaemonRegistrar>(
        DirectDaemonRegistrar::Options{NIMBRA_DAEMON_BIN, engine, dir.path / "run"}, fake.clock);
    {
        VpnManager manager(fake.services(
            std::make_shared<DaemonClient>(registrar->socketPath().string()), registrar));
        auto connecting = manager.connect(sampleConfig());
        QCoro::waitFor(connecting);
        ASSERT_EQ(manager.state().kind, VpnManager::State::Kind::Connected) << manager.state().code;

        // Past one monitor period the tunnel is still up and the daemon agrees.
        QTest::qWait(2500);
        EXPECT_EQ(manager.state().kind, VpnManager::State::Kind::Connected);
        const Json running = statusOf(manager);
        EXPECT_EQ(running.value("running", false), true);
        EXPECT_EQ(running.value("killswitch", false), true);
        const int pid = running.value("pid", 0);
        ASSERT_GT(pid, 0);

        manager.disconnect();
        for (int waited = 0;
             waited < 15000 && manager.state().kind != VpnManager::State::Kind::Disconnected;
             waited += 50) {
            QTest::qWait(50);
        }
        ASSERT_EQ(manager.state().kind, VpnManager::State::Kind::Disconnected)
            << manager.state().code;
        const Json stopped = statusOf(manager);
        EXPECT_EQ(stopped.value("running", true), false);
        EXPECT_EQ(stopped.value("killswitch", true), false);
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid) + "/exe"))
            << "the engine outlived the disconnect";

        auto unregistering = registrar->unregister(fake.log);
        QCoro::waitFor(unregistering);
    }
}

}  // namespace
}  // namespace nimbra::vpn
