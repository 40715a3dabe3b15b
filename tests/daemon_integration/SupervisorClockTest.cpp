// The supervisor in this process on a manual clock: the restart delays and the wake guard run on
// virtual time while the stand-in engine crashes for real. Its DNS switching works on a file of
// the test's own and no kill switch is asked for, so nothing of the machine is touched.
#include "DaemonHarness.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/ManualClock.hpp"
#include "Daemon/SingboxProcess.hpp"
#include "Daemon/SystemDNS.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace nimbra::test;
using namespace nimbra::daemon;
using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SupervisorClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(workDir());
        std::ofstream(resolvConf()) << "nameserver 192.0.2.53\n";
        DnsBackendOptions options = defaultDnsBackendOptions();
        options.resolvConfPath = resolvConf();
        options.openBus = [] { return nullptr; };
        auto systemDns = std::make_shared<SystemDNS>(
            SystemDNS::Options{workDir(), options, [](const std::string&) {}});
        DaemonLog::resetForTesting();
        DaemonLog::setup(workDir());
        supervisor = std::make_shared<SingboxProcess>(
            privateEngine(dir), workDir(),
            SingboxProcess::Options{
                .clock = clock, .execAsGidProgram = "", .systemDns = systemDns});
    }
    void TearDown() override {
        if (supervisor) supervisor->handle({{"cmd", "disconnect"}});
        supervisor.reset();
        DaemonLog::resetForTesting();
    }

    fs::path workDir() const { return dir.path / "work"; }
    fs::path resolvConf() const { return dir.path / "resolv.conf"; }
    json connect(json markers = json::object()) {
        json config = {{"outbounds", json::array({{{"type", "direct"}, {"tag", "direct"}}})}};
        if (!markers.empty()) config["fake_sing_box"] = markers;
        return supervisor->handle({{"cmd", "connect"}, {"config", config}});
    }
    json status() { return supervisor->handle({{"cmd", "status"}}); }
    int counter(const char* name) {
        int count = 0;
        std::ifstream(workDir() / name) >> count;
        return count;
    }
    std::string daemonLog() { return readFile(workDir() / "daemon.log"); }
    // Waits (for real) until the crash of run `runs` has been handled and a restart is pending.
    bool pendingAfterRun(int runs, int attempt) {
        return eventually([&] {
            json s = status();
            return counter("fake-sing-box.runs") == runs &&
                   s.value("restart_attempt", 0) == attempt;
        });
    }

    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SingboxProcess> supervisor;
};

TEST_F(SupervisorClockTest, RestartsComeAfterOneThreeAndFiveSecondsThenItGivesUp) {
    // The first run outlives the start-up wait; each restart dies at once.
    ASSERT_EQ(connect({{"crash_after", {1.6, 0.05}}})["ok"], true);
    const struct {
        std::chrono::milliseconds delay;
        int attempt;
    } steps[] = {{1000ms, 1}, {3000ms, 2}, {5000ms, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.attempt);
        ASSERT_TRUE(pendingAfterRun(step.attempt, step.attempt));
        EXPECT_EQ(status()["restarting"], true);
        EXPECT_EQ(status()["running"], false);
        clock->advance(step.delay - 1ms);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(counter("fake-sing-box.runs"), step.attempt) << "restarted before its delay";
        clock->advance(1ms);
        ASSERT_TRUE(eventually([&] { return counter("fake-sing-box.runs") == step.attempt + 1; }));
    }
    ASSERT_TRUE(eventually([&] { return daemonLog().find("giving up") != std::string::npos; }));
    json after = status();
    EXPECT_EQ(after["running"], false);
    EXPECT_FALSE(after.contains("restarting"));
    EXPECT_EQ(after["last_exit_code"], 2);
    const std::string log = daemonLog();
    EXPECT_THAT(log, HasSubstr("  sing-box died — restart 1/3 in 1.0s\n"));
    EXPECT_THAT(log, HasSubstr("  sing-box died — restart 2/3 in 3.0s\n"));
    EXPECT_THAT(log, HasSubstr("  sing-box died — restart 3/3 in 5.0s\n"));
    EXPECT_THAT(log, HasSubstr("  sing-box restarted after crash (attempt 3)\n"));
    EXPECT_THAT(log, HasSubstr("  sing-box died 4 times in a row — giving up\n"));
    EXPECT_EQ(readFile(resolvConf()), "nameserver 192.0.2.53\n")
        << "DNS restored after the last crash";
}

TEST_F(SupervisorClockTest, WakeReloadsAreGuardedForThirtySecondsAndLoggedOncePerTenMinutes) {
    supervisor->reloadAfterWake("full wake");
    EXPECT_EQ(status()["wake_resets"], 0) << "no engine, nothing to reload";
    ASSERT_EQ(connect()["ok"], true);

    supervisor->reloadAfterWake("full wake");
    supervisor->reloadAfterWake("slept 3600 s");
    EXPECT_EQ(status()["wake_resets"], 1);
    // Signals of one kind sent close together may arrive as one: wait for the first.
    EXPECT_TRUE(eventually([&] { return counter("fake-sing-box.reloads") == 1; }));
    clock->advance(29s);
    supervisor->reloadAfterWake("full wake");
    EXPECT_EQ(status()["wake_resets"], 1);
    clock->advance(2s);
    supervisor->reloadAfterWake("slept 90 s");
    EXPECT_EQ(status()["wake_resets"], 2);
    EXPECT_TRUE(eventually([&] { return counter("fake-sing-box.reloads") == 2; }));
    clock->advance(600s);
    supervisor->reloadAfterWake("slept 700 s");
    EXPECT_EQ(status()["wake_resets"], 3);
    EXPECT_EQ(status()["last_wake_reset"],
              std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count());

    const std::string log = daemonLog();
    EXPECT_THAT(log,
                HasSubstr("  power: full wake — sing-box reloaded (wake reloads so far: 1)\n"));
    EXPECT_EQ(log.find("wake reloads so far: 2"), std::string::npos)
        << "within ten minutes of the last line";
    EXPECT_THAT(log,
                HasSubstr("  power: slept 700 s — sing-box reloaded (wake reloads so far: 3)\n"));
}

TEST_F(SupervisorClockTest, NetworkChangesReapplyOnlyWhileAnEngineRunsAndNoDisconnectWaits) {
    auto changeLines = [] {
        int n = 0;
        for (const auto& line : DaemonLog::details())
            n += line.find("network: changed") != std::string::npos;
        return n;
    };
    supervisor->networkChanged();
    EXPECT_EQ(changeLines(), 0);
    ASSERT_EQ(connect()["ok"], true);

    std::ofstream(resolvConf(), std::ios::trunc) << "nameserver 198.51.100.1\n";
    supervisor->interrupt({{"cmd", "disconnect"}});
    supervisor->networkChanged();
    EXPECT_EQ(changeLines(), 0) << "a disconnect is waiting";
    supervisor->handle({{"cmd", "disconnect"}});
    ASSERT_EQ(connect()["ok"], true);

    std::ofstream(resolvConf(), std::ios::trunc) << "nameserver 198.51.100.1\n";
    supervisor->networkChanged();
    EXPECT_EQ(changeLines(), 1);
    EXPECT_THAT(
        DaemonLog::details().back(),
        HasSubstr("network: changed, dns re-applied to 1 of 1 service(s), on tunnel: 1 of 1"));
    EXPECT_THAT(readFile(resolvConf()), HasSubstr("nameserver 172.29.213.1"));
}

}  // namespace
