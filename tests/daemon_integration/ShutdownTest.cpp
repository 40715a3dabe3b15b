// How the daemon ends: a stop signal lifts everything a connect put in place, a command that
// waits in the handler queue when the signal comes is never started, and one in progress gives
// up its waits.
#include "DaemonHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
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
    // Has to be made while the process is alive, because the path leads through its /proc entry.
    // The open descriptor then keeps the namespace in being after its last process has gone. If
    // the open fails, fd_ is negative and tableLoaded returns false.
    explicit HeldNamespace(pid_t pid)
        : fd_(::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~HeldNamespace() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    HeldNamespace(const HeldNamespace&) = delete;
    HeldNamespace& operator=(const HeldNamespace&) = delete;

    bool tableLoaded() const {
        // The descriptor is close-on-exec, so the child reaches it through this process's /proc
        // entry and not by its number. nft exits with 0 when the table exists; a non-zero status
        // for another reason also reads as not loaded.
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
    // A skip raised in SetUp keeps gtest from running the test body, so no daemon is started where
    // nft is missing.
    void SetUp() override {
        SKIP_UNLESS_ISOLATED();
        if (!nftAvailable()) GTEST_SKIP() << "nft is not installed";
    }
};

// Each signal gets a daemon of its own with an engine running and the firewall table loaded, so
// that there is something to lift. The end must be the same for all four, apart from the signal's
// name in the log.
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
        // Without this check the missing table at the end would prove nothing.
        ASSERT_TRUE(netns.tableLoaded());

        ::kill(daemon.process->pid(), signal);
        EXPECT_EQ(daemon.process->waitExit(15s), 0);
        // The engine is a separate process and may still be seen for a moment after the daemon has
        // exited, so its absence is polled for.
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
    // Left to itself, the check would end with its own failure, "late". The error "cancelled"
    // expected below therefore shows that the stop cut it short.
    ASSERT_TRUE(running.send(
        connectRequest(engineConfig({{"check_delay", 1.5}, {"check_error", "late"}}), false)
            .dump() +
        "\n"));
    // The process seen here is the check itself, so the first connect is known to be in progress
    // before the second is sent.
    ASSERT_TRUE(eventually([&] { return !processesRunning(daemon.engine()).empty(); }))
        << "the check did not start";
    Client queued(daemon.socket());
    // This connect asks for the kill switch. Had it been started after all, the state file and the
    // table checked at the end could give it away.
    ASSERT_TRUE(queued.send(connectRequest(engineConfig(), true).dump() + "\n"));
    std::this_thread::sleep_for(300ms);  // lets the second connect reach the queue
    ::kill(daemon.process->pid(), SIGTERM);

    auto first = running.readJson();
    ASSERT_TRUE(first.has_value()) << "the command in progress gets its reply";
    EXPECT_EQ((*first)["error"], "cancelled") << "the stop cuts the check short";
    EXPECT_EQ(daemon.process->waitExit(15s), 0);
    // The waiting client may get a refusal or no reply at all; only a reply with ok true would
    // mean that its connect ran. The message reads the optional only when the check fails, and
    // then it holds a value.
    auto second = queued.readJson(1s);
    EXPECT_TRUE(!second || (*second)["ok"] == false) << second->dump();
    EXPECT_TRUE(eventually([&] { return processesRunning(daemon.engine()).empty(); }, 5s));
    EXPECT_FALSE(fs::exists(daemon.workDir() / "killswitch.json"));
    EXPECT_FALSE(netns.tableLoaded()) << "traffic stays blocked after the stop";
}

// A UDP socket on 127.0.0.1:53 of a process's network namespace that takes queries and never
// answers.
class SilentResolver {
public:
    // setns moves only the calling thread, so a short-lived thread enters the other namespace and
    // the test's own thread stays where it is. A socket belongs to the namespace it was made in,
    // so fd_ can be used from outside afterwards. The join comes before the constructor returns,
    // so fd_ is settled by then.
    explicit SilentResolver(pid_t pid) {
        std::thread([&] {
            const int ns =
                ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return;
            if (::setns(ns, CLONE_NEWNET) == 0) {
                fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(53);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // A socket that could not be bound is dropped, so that ready() means bound to the
                // port and not merely created.
                if (fd_ >= 0 &&
                    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd_);
                    fd_ = -1;
                }
            }
            ::close(ns);
        }).join();
    }
    ~SilentResolver() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;

    bool ready() const { return fd_ >= 0; }
    // The query is polled for but not read. It stays in the socket, so later calls return true at
    // once. A poll that times out or fails counts as no query.
    bool queried(std::chrono::milliseconds timeout) const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, static_cast<int>(timeout.count())) > 0;
    }

private:
    int fd_ = -1;
};

// A stop in the middle of a connect ends the connect's waits: the daemon has cleaned up and exited
// well inside the service manager's stop limit, where finishing the connect first takes 10 s (a
// hung check) or 5 s per control host (a resolver that never answers) and more.
TEST_F(ShutdownTest, AStopMidConnectEndsItsWaits) {
    // Left to finish, either case would take about 10 s: the limit of the hung check, or two
    // control hosts at 5 s each. An exit within 5 s therefore means that the wait was cut short.
    constexpr auto budget = 5s;
    constexpr const char* silentResolvConf =
        "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n";
    enum class Slow { check, lookups };
    for (Slow slow : {Slow::check, Slow::lookups}) {
        SCOPED_TRACE(slow == Slow::check ? "the engine's check hangs" : "the lookups hang");
        RunningDaemon daemon;
        HeldNamespace netns(daemon.process->pid());
        // Has to be bound before the connect. With no socket on port 53 the queries would be
        // refused at once instead of hanging.
        SilentResolver resolver(daemon.process->pid());
        ASSERT_TRUE(resolver.ready());
        json request;
        std::string resolvConf = RunningDaemon::originalResolvConf;
        if (slow == Slow::check) {
            request = connectRequest(engineConfig({{"check_hang", true}}), true);
        } else {
            resolvConf = silentResolvConf;
            // Written before the connect, so this text, and not the original one, is what the
            // daemon has to leave behind. The temporary stream closes at the end of the statement,
            // which puts the text on disk.
            std::ofstream(daemon.resolvConf()) << resolvConf;
            request = connectRequest(engineConfig(), true);
            request["control_hosts"] = {"hung-1.example", "hung-2.example"};
        }

        Client client(daemon.socket());
        ASSERT_TRUE(client.send(request.dump() + "\n"));
        // The signal must fall into the wait, so the test first looks for its sign: an engine
        // process for the check, or a query at the silent resolver for the lookups.
        if (slow == Slow::check) {
            ASSERT_TRUE(eventually([&] { return !processesRunning(daemon.engine()).empty(); }))
                << "the check did not start";
        } else {
            ASSERT_TRUE(resolver.queried(10s)) << "the lookup did not start";
        }
        ::kill(daemon.process->pid(), SIGTERM);

        EXPECT_EQ(daemon.process->waitExit(budget), 0)
            << "still running " << budget.count() << " s after SIGTERM";
        EXPECT_TRUE(eventually([&] { return processesRunning(daemon.engine()).empty(); }, 5s));
        EXPECT_EQ(readFile(daemon.resolvConf()), resolvConf);
        EXPECT_FALSE(fs::exists(daemon.workDir() / "killswitch.json"));
        EXPECT_FALSE(netns.tableLoaded());
        EXPECT_THAT(readFile(daemon.workDir() / "daemon.log"),
                    HasSubstr("  connect cancelled — the daemon is stopping\n"));
    }
}

}  // namespace
