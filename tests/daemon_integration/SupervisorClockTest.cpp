// The supervisor in this process on a manual clock: the start-up wait, the restart delays and the
// wake guard run on virtual time while the stand-in engine crashes for real. Its DNS switching
// works on a file of the test's own and no kill switch is asked for, so nothing of the machine is
// touched.
#include "DaemonHarness.hpp"

#include "Daemon/CommandHandler.hpp"
#include "Daemon/DaemonLog.hpp"
#include "Daemon/ManualClock.hpp"
#include "Daemon/SingboxProcess.hpp"
#include "Daemon/SystemDNS.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <system_error>
#include <thread>

using namespace nimbra::test;
using namespace nimbra::daemon;
using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tests send commands straight to the handler, without a socket, and move the clock by hand.
// Engine processes, signals and files are real and take real time, so their effects are waited for
// with eventually, while delays of the supervisor pass only when a test advances the clock.
class SupervisorClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(workDir());
        std::ofstream(resolvConf()) << "nameserver 192.0.2.53\n";
        DnsBackendOptions options = defaultDnsBackendOptions();
        options.resolvConfPath = resolvConf();
        // Offers no bus connection, which leaves the DNS switching with the file named above.
        options.openBus = [] { return nullptr; };
        systemDns_ = std::make_shared<SystemDNS>(
            SystemDNS::Options{workDir(), options, [](const std::string&) {}});
        DaemonLog::resetForTesting();
        DaemonLog::setup(workDir());
        engine = privateEngine(dir);
        makeSupervisor({});
    }
    // Replaces supervisor and handler while keeping the clock, the engine and the DNS object. The
    // old handler goes first, then the old supervisor, so that two supervisors do not share the
    // work directory. SetUp passes an empty thread starter; a test that needs a failing one calls
    // this again.
    void makeSupervisor(EngineRunner::ThreadStarter startThread) {
        commands.reset();
        supervisor.reset();
        supervisor = std::make_shared<SingboxProcess>(
            engine, workDir(),
            SingboxProcess::Options{.clock = clock,
                                    .execAsGidProgram = "",
                                    .startThread = std::move(startThread),
                                    .systemDns = systemDns_,
                                    .enginePolicy = {.acceptTestMarkers = true}});
        commands = std::make_shared<CommandHandler>(supervisor);
    }
    void TearDown() override {
        // Ends the engine even when a failed assertion has cut the test short. The handler is null
        // if SetUp did not get as far as making it.
        if (commands) commands->handle({{"cmd", "disconnect"}});
        commands.reset();
        supervisor.reset();
        DaemonLog::resetForTesting();
    }

    fs::path workDir() const { return dir.path / "work"; }
    fs::path resolvConf() const { return dir.path / "resolv.conf"; }
    // The start-up wait is on the manual clock: it is moved on until the connect has answered.
    // Without moving it, only the engine's own end (or a disconnect) ends the wait.
    json connect(json markers = json::object(), bool moveClock = true) {
        json config = {{"outbounds", json::array({{{"type", "direct"}, {"tag", "direct"}}})}};
        if (!markers.empty()) config["fake_sing_box"] = markers;
        // The command blocks until the start-up wait is over, so it runs on another thread while
        // this one moves the clock.
        auto reply = std::async(std::launch::async, [&] {
            return commands->handle({{"cmd", "connect"}, {"config", config}});
        });
        // Each pass waits up to 10 ms of real time and then adds 100 ms of virtual time, so one
        // virtual second takes about a tenth of a real one.
        while (reply.wait_for(10ms) != std::future_status::ready)
            if (moveClock) clock->advance(100ms);
        return reply.get();
    }
    json handle(const json& request) { return commands->handle(request); }
    json status() { return handle({{"cmd", "status"}}); }
    int counter(const char* name) {
        // Stays 0 if the file does not exist yet, so the counter can be polled before the engine
        // has written anything.
        int count = 0;
        std::ifstream(workDir() / name) >> count;
        return count;
    }
    std::string daemonLog() { return readFile(workDir() / "daemon.log"); }
    // Waits (for real) until the crash of run `runs` has been handled and a restart is pending.
    bool pendingAfterRun(int runs, int attempt) {
        return eventually([&] {
            // Both conditions are needed: the run count already fits while that run is still
            // alive, and the attempt number shows that its crash has been dealt with. A status
            // without restart_attempt counts as 0.
            json s = status();
            return counter("fake-sing-box.runs") == runs &&
                   s.value("restart_attempt", 0) == attempt;
        });
    }

    // Declared first and therefore destroyed last, so the directory outlives the members that use
    // it.
    TempDir dir;
    std::string engine;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SingboxProcess> supervisor;
    std::shared_ptr<CommandHandler> commands;
    std::shared_ptr<SystemDNS> systemDns_;
};

TEST_F(SupervisorClockTest, RestartsComeAfterOneThreeAndFiveSecondsThenItGivesUp) {
    // The first run outlives the start-up wait; each restart dies at once.
    ASSERT_EQ(connect({{"crash_after", {1.6, 0.05}}})["ok"], true);
    // The delay of step n follows run n: 1 s after the first run, 3 s after the second and 5 s
    // after the third. The crash of the fourth run gets no further restart.
    const struct {
        std::chrono::milliseconds delay;
        int attempt;
    } steps[] = {{1000ms, 1}, {3000ms, 2}, {5000ms, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.attempt);
        // The clock may be moved only once the restart is pending, since time that passed earlier
        // would not count towards its delay.
        ASSERT_TRUE(pendingAfterRun(step.attempt, step.attempt));
        EXPECT_EQ(status()["restarting"], true);
        EXPECT_EQ(status()["running"], false);
        EXPECT_EQ(status()["state"], "restarting");
        // Stops 1 ms short of the delay and gives an engine started too early 200 ms of real time
        // to count its run. In the first step 999 ms must leave the count at 1, and the last
        // millisecond must bring it to 2.
        clock->advance(step.delay - 1ms);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(counter("fake-sing-box.runs"), step.attempt) << "restarted before its delay";
        clock->advance(1ms);
        ASSERT_TRUE(eventually([&] { return counter("fake-sing-box.runs") == step.attempt + 1; }));
    }
    // No restart follows the fourth crash, so there is no pending attempt to poll for, and the log
    // line serves as the sign.
    ASSERT_TRUE(eventually([&] { return daemonLog().find("giving up") != std::string::npos; }));
    json after = status();
    EXPECT_EQ(after["running"], false);
    // The key is missing altogether once no restart is pending; it is not set to false.
    EXPECT_FALSE(after.contains("restarting"));
    EXPECT_EQ(after["last_exit_code"], 2);
    EXPECT_EQ(after["state"], "gave_up");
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
    // A hang-up that reaches the engine before it has set up its signal handling ends it: the
    // reloads start once it counted its run, which it does after that.
    ASSERT_TRUE(eventually([&] { return counter("fake-sing-box.runs") == 1; }));

    supervisor->reloadAfterWake("full wake");
    // The clock has not moved since the reload before, so this one falls under the guard and the
    // count stays at 1.
    supervisor->reloadAfterWake("slept 3600 s");
    EXPECT_EQ(status()["wake_resets"], 1);
    // Signals of one kind sent close together may arrive as one: wait for the first.
    EXPECT_TRUE(eventually([&] { return counter("fake-sing-box.reloads") == 1; }));
    // 29 s after the first reload the guard still holds. Another 2 s make 31 s, and the next
    // reload goes through.
    clock->advance(29s);
    supervisor->reloadAfterWake("full wake");
    EXPECT_EQ(status()["wake_resets"], 1);
    clock->advance(2s);
    supervisor->reloadAfterWake("slept 90 s");
    EXPECT_EQ(status()["wake_resets"], 2);
    EXPECT_TRUE(eventually([&] { return counter("fake-sing-box.reloads") == 2; }));
    // The only log line so far dates from the first reload, now 631 s ago. The third reload is
    // therefore logged with the number 3, while the second was counted without a line.
    clock->advance(600s);
    supervisor->reloadAfterWake("slept 700 s");
    EXPECT_EQ(status()["wake_resets"], 3);
    // The clock has stood still since the reload, so the two times can be compared exactly.
    EXPECT_EQ(status()["last_wake_reset"],
              std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count());
    // The guard runs on monotonic time: a wall clock set back an hour does not hold reloads off.
    clock->jumpWall(-3600s);
    // By the wall clock this moment still lies before the last reload, so a guard that used it
    // would refuse. On monotonic time 31 s have gone by.
    clock->advance(31s);
    supervisor->reloadAfterWake("slept 40 s");
    EXPECT_EQ(status()["wake_resets"], 4);

    const std::string log = daemonLog();
    EXPECT_THAT(log,
                HasSubstr("  power: full wake — sing-box reloaded (wake reloads so far: 1)\n"));
    EXPECT_EQ(log.find("wake reloads so far: 2"), std::string::npos)
        << "within ten minutes of the last line";
    EXPECT_THAT(log,
                HasSubstr("  power: slept 700 s — sing-box reloaded (wake reloads so far: 3)\n"));
}

TEST_F(SupervisorClockTest, NetworkChangesReapplyOnlyWhileAnEngineRunsAndNoDisconnectWaits) {
    // Counts the lines about network changes among the log's details; the comparison adds 1 for a
    // match and 0 otherwise. A change that is ignored must leave the count as it was.
    auto changeLines = [] {
        int n = 0;
        for (const auto& line : DaemonLog::details())
            n += line.find("network: changed") != std::string::npos;
        return n;
    };
    supervisor->networkChanged();
    EXPECT_EQ(changeLines(), 0);
    ASSERT_EQ(connect()["ok"], true);

    // Overwrites the file the way another program on the machine might, which removes the
    // nameserver set by the connect.
    std::ofstream(resolvConf(), std::ios::trunc) << "nameserver 198.51.100.1\n";
    // Announces the disconnect without carrying it out, which is the state of one that waits
    // behind another command. The handle call further down then carries it out.
    commands->interrupt({{"cmd", "disconnect"}});
    supervisor->networkChanged();
    EXPECT_EQ(changeLines(), 0) << "a disconnect is waiting";
    handle({{"cmd", "disconnect"}});
    ASSERT_EQ(connect()["ok"], true);

    // Needed again, because the new connect has put its own nameserver into the file.
    std::ofstream(resolvConf(), std::ios::trunc) << "nameserver 198.51.100.1\n";
    supervisor->networkChanged();
    EXPECT_EQ(changeLines(), 1);
    EXPECT_THAT(
        DaemonLog::details().back(),
        HasSubstr("network: changed, dns re-applied to 1 of 1 service(s), on tunnel: 1 of 1"));
    EXPECT_THAT(readFile(resolvConf()), HasSubstr("nameserver 172.29.213.1"));
}

TEST_F(SupervisorClockTest, StatusReportsTheStateOfEachTransition) {
    // Filled by each successful connect and used by the step that kills the engine, so that step
    // has to come after a connect.
    pid_t pid = 0;
    auto connected = [&](json markers = json::object()) {
        json reply = connect(std::move(markers));
        // A failed ASSERT inside a lambda leaves only the lambda, so the loop below still goes on
        // to check the state for that step.
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        pid = reply["pid"];
    };
    // Each step starts from the state the one before has left, so steps cannot be moved or removed
    // singly. The restart step, for example, needs the crash in front of it.
    const struct {
        const char* event;
        std::function<void()> act;
        const char* state;
    } steps[] = {
        {"new", [] {}, "idle"},
        {"connect", [&] { connected(); }, "running"},
        {"engine killed",
         [&] {
             ::kill(pid, SIGKILL);
             ASSERT_TRUE(eventually([&] { return status().contains("restarting"); }));
         },
         "restarting"},
        {"restart delay over",
         [&] {
             clock->advance(1s);
             ASSERT_TRUE(eventually([&] { return status()["running"] == true; }));
         },
         "running"},
        {"connect while running", [&] { connected(); }, "running"},
        {"hold",
         [&] {
             EXPECT_EQ(handle({{"cmd", "hold"}})["ok"], true);
         },
         "idle"},
        {"check refuses",
         [&] {
             EXPECT_EQ(connect({{"check_error", "bad"}})["error"], "bad_config");
         },
         "idle"},
        // The clock stands still: only the engine's own end can end the wait.
        {"engine ends during the start-up wait",
         [&] {
             EXPECT_EQ(connect({{"exit_after", 0.0}}, false)["error"], "start_failed");
         },
         "idle"},
        {"connect", [&] { connected(); }, "running"},
        {"disconnect",
         [&] {
             EXPECT_EQ(handle({{"cmd", "disconnect"}})["ok"], true);
         },
         "idle"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        step.act();
        EXPECT_EQ(status()["state"], step.state);
        // The supervisor's own state and the status reply must agree on whether an engine is
        // running after every step.
        EXPECT_EQ(supervisor->state() == EngineState::running, status()["running"] == true);
    }
}

TEST_F(SupervisorClockTest, AnEngineThatCannotBeWatchedIsEndedAndTheConnectFails) {
    // Stands for a system that will not give out another thread. The engine has already been
    // launched by then, so it has to be ended again, or it would run on with nothing watching it.
    makeSupervisor([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    json reply = connect();
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "start_failed");
    EXPECT_THAT(reply.value("detail", ""), HasSubstr("cannot watch sing-box"));
    EXPECT_TRUE(processesRunning(engine).empty()) << "the engine launched was ended again";
    EXPECT_EQ(status()["state"], "idle");
    EXPECT_EQ(readFile(resolvConf()), "nameserver 192.0.2.53\n") << "DNS never switched";
}

TEST_F(SupervisorClockTest, AnExistingWorkDirectoryKeepsItsMode) {
    auto mode = [](const fs::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Keeps the permission, set-id and sticky bits and drops the file type.
        return st.st_mode & 07777;
    };
    ::chmod(workDir().c_str(), 0750);
    // The call in SetUp came before the mode was changed, so setup runs again on the directory as
    // it is now. The connect uses the directory too, and neither may alter its mode.
    DaemonLog::setup(workDir());
    ASSERT_EQ(connect()["ok"], true);
    EXPECT_EQ(mode(workDir()), 0750u);

    // A missing one is created 0755.
    const fs::path fresh = dir.path / "fresh" / "work";
    // Under this mask a directory merely created with 0755 would end up as 0700, so finding 0755
    // shows that the mode does not depend on the mask. The mask belongs to the whole process and
    // is put back straight afterwards.
    const mode_t oldMask = ::umask(0077);
    DaemonLog::setup(fresh);
    ::umask(oldMask);
    EXPECT_EQ(mode(fresh), 0755u);
    // Points the log back to the fixture's directory before TearDown sends its disconnect.
    DaemonLog::setup(workDir());
}

}  // namespace
