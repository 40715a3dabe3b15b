// How the daemon ends: a stop signal lifts everything a connect put in place, and a command that
// waits in the handler queue when the signal comes is never started.
#include "DaemonHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

using namespace nimbra::test;
using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Keeps the daemon's network namespace after the daemon has ended, so its firewall can be read.
class HeldNamespace {
public:
    explicit HeldNamespace(pid_t pid)
        : fd_(::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~HeldNamespace() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldNamespace(const HeldNamespace&) = delete;
    HeldNamespace& operator=(const HeldNamespace&) = delete;

    bool tableLoaded() const {
        auto result =
            runProgram({"/usr/bin/nsenter",
                        "--net=/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_),
                        "/usr/sbin/nft", "list", "table", "inet", "eu.nimbra-vpn.mac"},
                       {});
        return result.exitStatus == 0;
    }

private:
    int fd_;
};

class ShutdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNLESS_ISOLATED();
        if (!nftAvailable()) GTEST_SKIP() << "nft is not installed";
    }
};

TEST_F(ShutdownTest, HangupInterruptAndQuitStopLikeTerminate) {
    const std::pair<int, const char*> signals[] = {
        {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"}};
    for (const auto& [signal, signalName] : signals) {
        const std::string name = signalName;
        SCOPED_TRACE(name);
        RunningDaemon daemon;
        HeldNamespace netns(daemon.process->pid());
        json reply = ask(daemon.socket(), connectRequest(engineConfig(), true));
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        ASSERT_TRUE(netns.tableLoaded());

        ::kill(daemon.process->pid(), signal);
        EXPECT_EQ(daemon.process->waitExit(15s), 0);
        EXPECT_TRUE(eventually([&] { return processesRunning(daemon.engine()).empty(); }, 5s));
        EXPECT_EQ(readFile(daemon.resolvConf()), RunningDaemon::originalResolvConf);
        EXPECT_FALSE(fs::exists(daemon.workDir() / "killswitch.json"));
        EXPECT_FALSE(netns.tableLoaded());
        EXPECT_THAT(readFile(daemon.workDir() / "daemon.log"),
                    HasSubstr("  " + name + " — stopping sing-box and exiting\n"));
    }
}

TEST_F(ShutdownTest, AConnectQueuedAtTheStopIsNeverStarted) {
    RunningDaemon daemon;
    HeldNamespace netns(daemon.process->pid());

    // The first connect holds the handler queue while its check runs, then fails.
    Client running(daemon.socket());
    ASSERT_TRUE(running.send(
        connectRequest(engineConfig({{"check_delay", 1.5}, {"check_error", "late"}}), false)
            .dump() +
        "\n"));
    ASSERT_TRUE(eventually([&] { return !processesRunning(daemon.engine()).empty(); }))
        << "the check did not start";
    Client queued(daemon.socket());
    ASSERT_TRUE(queued.send(connectRequest(engineConfig(), true).dump() + "\n"));
    std::this_thread::sleep_for(300ms);  // lets the second connect reach the queue
    ::kill(daemon.process->pid(), SIGTERM);

    auto first = running.readJson();
    ASSERT_TRUE(first.has_value()) << "the command in progress gets its reply";
    EXPECT_EQ((*first)["error"], "bad_config");
    EXPECT_EQ(daemon.process->waitExit(15s), 0);
    auto second = queued.readJson(1s);
    EXPECT_TRUE(!second || (*second)["ok"] == false) << second->dump();
    EXPECT_TRUE(eventually([&] { return processesRunning(daemon.engine()).empty(); }, 5s));
    EXPECT_FALSE(fs::exists(daemon.workDir() / "killswitch.json"));
    EXPECT_FALSE(netns.tableLoaded()) << "traffic stays blocked after the stop";
}

}  // namespace
