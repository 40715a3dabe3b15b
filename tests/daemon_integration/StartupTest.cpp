/*
 * Runs the daemon program and checks how it comes up: the helper mode that changes the group id,
 * the socket it makes itself or takes over from systemd, the peers it serves, and the engines it
 * ends that an earlier run left behind. Most tests give it a temporary directory, wait until its
 * socket takes connections, and then judge it by replies, exit status and daemon.log. The last
 * test calls the clean-up function in this process instead, because it has to reap the leftover
 * engine itself at the right moment. Tests that need another user or a chosen process id skip
 * themselves without root.
 */
#include "DaemonHarness.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/Startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace nimbra::test;
using namespace nimbra::daemon;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

// Keeps socket, work directory and engine inside the test's own directory. An empty socket still
// produces a NIMBRA_SOCKET entry, which the test of the path length relies on.
std::vector<std::string> daemonEnv(const TempDir& dir, const std::string& socket) {
    return {"NIMBRA_SOCKET=" + socket, "NIMBRA_WORKDIR=" + (dir.path / "work").string(),
            "NIMBRA_SINGBOX=" + privateEngine(dir)};
}

bool isRoot() {
    return ::geteuid() == 0;
}

// Makes the temporary directory reachable for an unprivileged user.
void openUp(const TempDir& dir) {
    ::chmod(dir.path.c_str(), 0755);
}

// Puts setpriv in front of a command so that it runs as nobody. The supplementary groups are set
// explicitly, as root's own would otherwise stay with the process and could influence the peer
// check. The second argument is either the flag --clear-groups itself or a group id: "47811"
// becomes --groups=47811.
std::vector<std::string> asNobody(std::vector<std::string> argv,
                                  const std::string& groups = "--clear-groups") {
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup"};
    if (groups == "--clear-groups") {
        out.push_back(groups);
    } else {
        out.push_back("--groups=" + groups);
    }
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace

// A group id that cannot be used ends with 126 and a program that cannot be executed with 127.
// Only the start of the output is compared, so the reason that follows "setgid failed: " is left
// open.
TEST(StartupTest, ExecAsGidExitStatuses) {
    TempDir dir;
    const std::string notExecutable = (dir.path / "plain-file").string();
    // A stream creates its file without execute permission, and execv refuses such a file even to
    // root.
    std::ofstream(notExecutable) << "data";
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string output;
    };
    // 4294967296 is 2 to the power of 32, one more than a 32-bit group id can hold. Cut down to 32
    // bits it would turn into 0, the group of root, so it must be refused and not shortened.
    const std::vector<Case> cases = {
        {{"12x", "/bin/true"}, 126, "exec-as-gid: setgid failed: "},
        {{"4294967296", "/bin/true"}, 126, "exec-as-gid: setgid failed: "},
        {{"-5", "/bin/true"}, 126, "exec-as-gid: setgid failed: "},
        {{"+", "/bin/true"}, 126, "exec-as-gid: setgid failed: "},
        {{"", "/bin/true"}, 126, "exec-as-gid: setgid failed: "},
        {{"0", notExecutable}, 127, "exec-as-gid: execv failed: Permission denied\n"},
        {{"0", (dir.path / "missing").string()},
         127,
         "exec-as-gid: execv failed: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {NIMBRA_DAEMON_BIN, "--exec-as-gid"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        auto result = runProgram(argv, {});
        EXPECT_EQ(result.exitStatus, c.status) << c.words[0];
        EXPECT_THAT(result.output, StartsWith(c.output)) << c.words[0];
    }
}

TEST(StartupTest, ExecAsGidChangesOnlyTheGroup) {
    if (!isRoot()) GTEST_SKIP() << "setting the group id needs root";
    // The shell prints its group, its user and X, in that order. The plus sign is accepted as part
    // of the number, the user stays root and the environment is passed on.
    auto result = runProgram({NIMBRA_DAEMON_BIN, "--exec-as-gid", "+72977", "/bin/sh", "-c",
                              "id -g; id -u; echo \"$X\""},
                             {"X=kept"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "72977\n0\nkept\n");
}

TEST(StartupTest, DaemonModeServesAndEndsOnSigterm) {
    TempDir dir;
    const std::string socket = (dir.path / "s.sock").string();
    // "--exec-as-gid" with a group id but no path is daemon mode.
    DaemonProcess daemon({NIMBRA_DAEMON_BIN, "--exec-as-gid", "5"}, daemonEnv(dir, socket));
    ASSERT_TRUE(waitForListening(socket));
    EXPECT_EQ(ask(socket, {{"cmd", "ping"}}), pong);
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    // The mask drops the file type bits. On Linux, connecting needs write permission on the
    // socket, so 0660 leaves out everyone but owner and group.
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    EXPECT_EQ(daemon.terminate(), 0);
    // Read after the exit, so that the line about the stop is already in the file.
    const std::string log = readFile(dir.path / "work" / "daemon.log");
    EXPECT_THAT(log, HasSubstr("  nimbra-daemon 0.1.18 start; uid=" + std::to_string(::getuid()) +
                               " singbox=" + privateEngine(dir) +
                               " workdir=" + (dir.path / "work").string() + "\n"));
    EXPECT_THAT(log, HasSubstr("  listening on " + socket + " (self-made socket)\n"));
    EXPECT_THAT(log, HasSubstr("  SIGTERM — stopping sing-box and exiting\n"));
}

// Works with paths of exactly 103 and 104 bytes. For a base of 20 bytes, 83 letters give the
// longest accepted path and 84 the first refused one. The limit lies below the 108 bytes that
// Linux itself has room for.
TEST(StartupTest, SocketPathLengthLimit) {
    TempDir dir;
    // Joining with an empty name leaves a slash at the end, so the letters can be appended
    // directly. The base must be shorter than 103 bytes, or the unsigned subtractions below would
    // wrap round.
    std::string base = (dir.path / "").string();
    std::string ok = base + std::string(103 - base.size(), 'a');
    std::string tooLong = base + std::string(104 - base.size(), 'b');
    {
        DaemonProcess daemon({NIMBRA_DAEMON_BIN}, daemonEnv(dir, ok));
        ASSERT_TRUE(waitForListening(ok));
        EXPECT_EQ(daemon.terminate(), 0);
    }
    for (const std::string& path : {tooLong, std::string()}) {
        // A variable that is present counts even when empty: no path, no socket.
        SCOPED_TRACE("path '" + path + "'");
        DaemonProcess daemon({NIMBRA_DAEMON_BIN}, daemonEnv(dir, path));
        EXPECT_EQ(daemon.waitExit(std::chrono::seconds(10)), 1);
        EXPECT_THAT(readFile(dir.path / "work" / "daemon.log"),
                    HasSubstr("  fatal: cannot listen\n"));
        // Removed so that the second round cannot pass on the line written by the first.
        fs::remove(dir.path / "work" / "daemon.log");
    }
}

TEST(StartupTest, WithoutOwnSocketOrSystemdSocketItEndsWithStatusOne) {
    TempDir dir;
    // NIMBRA_SOCKET is absent here, not empty as in the test above, and systemd has handed over no
    // socket either. The outcome is the same.
    DaemonProcess daemon({NIMBRA_DAEMON_BIN}, {"NIMBRA_WORKDIR=" + (dir.path / "work").string(),
                                               "NIMBRA_SINGBOX=" + privateEngine(dir)});
    EXPECT_EQ(daemon.waitExit(std::chrono::seconds(10)), 1);
    EXPECT_THAT(readFile(dir.path / "work" / "daemon.log"), HasSubstr("  fatal: cannot listen\n"));
}

// The helper holds the listening socket and hands it to the daemon under the name given with
// --fdname. The name "Listener" is served; under the name "Other" the daemon ends as if it had no
// socket at all.
TEST(StartupTest, SocketActivationBySystemd) {
    const char* activate = "/usr/bin/systemd-socket-activate";
    if (::access(activate, X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate is not installed";
    TempDir dir;
    for (const std::string name : {"Listener", "Other"}) {
        SCOPED_TRACE(name);
        const std::string socket = (dir.path / (name + ".sock")).string();
        // The helper replaces itself with the daemon and keeps its process id, so terminate and
        // waitExit below act on the daemon itself.
        DaemonProcess daemon({activate, "--listen=" + socket, "--fdname=" + name,
                              "--setenv=NIMBRA_WORKDIR=" + (dir.path / name).string(),
                              "--setenv=NIMBRA_SINGBOX=" + privateEngine(dir), NIMBRA_DAEMON_BIN},
                             {});
        // The daemon is started at the first connection.
        ASSERT_TRUE(waitForListening(socket));
        if (name == "Listener") {
            EXPECT_EQ(ask(socket, {{"cmd", "ping"}}), pong);
            EXPECT_EQ(daemon.terminate(), 0);
            EXPECT_THAT(readFile(dir.path / name / "daemon.log"),
                        HasSubstr("  serving 1 systemd socket(s)\n"));
        } else {
            EXPECT_EQ(daemon.waitExit(std::chrono::seconds(10)), 1);
            EXPECT_THAT(readFile(dir.path / name / "daemon.log"),
                        HasSubstr("  fatal: cannot listen\n"));
        }
    }
}

TEST(StartupTest, PeersOutsideTheAllowedSetAreRefused) {
    if (!isRoot()) GTEST_SKIP() << "running a client as another user needs root";
    RunningDaemon daemon;
    // Without this the unprivileged client could not get through the directory to the socket, and
    // would fail before the daemon's peer check.
    openUp(daemon.dir);
    // The socket is 0660; open it up so that only the peer check stands in the way.
    ::chmod(daemon.socket().c_str(), 0666);
    auto refused =
        runProgram(asNobody({NIMBRA_CTL_BIN, "--socket", daemon.socket().string(), "ping"}), {});
    // A refused peer still gets a reply line before it is turned away. The uid 65534 in the log is
    // that of nobody; the process id differs from run to run, so the expected text stops in front
    // of it.
    EXPECT_EQ(refused.output, "{\"error\":\"forbidden\",\"ok\":false}\n");
    EXPECT_THAT(readFile(daemon.workDir() / "daemon.log"),
                HasSubstr("  refused connection from uid=65534 pid="));

    auto asRoot = runProgram({NIMBRA_CTL_BIN, "--socket", daemon.socket().string(), "ping"}, {});
    EXPECT_EQ(asRoot.output, "{\"ok\":true,\"pong\":true}\n");
}

TEST(StartupTest, MembersOfTheClientGroupAreServed) {
    if (!isRoot() || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare";
    TempDir dir;
    openUp(dir);
    // The daemon runs in its own mount namespace whose /etc/group names the client group, so
    // the host's group database stays untouched.
    const gid_t clientGid = 47811;
    const fs::path groupFile = dir.path / "group";
    // The host's groups are copied in first, so that other lookups give the same results as
    // before. The added line lists no members: the client below holds the group only through its
    // process credentials, so the daemon has to go by those.
    std::ofstream(groupFile) << readFile("/etc/group") << "nimbra-vpn:x:" << clientGid << ":\n";
    const std::string socket = (dir.path / "d.sock").string();
    auto env = daemonEnv(dir, socket);
    // The shell below finds mount through this search path.
    env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    // The group file and the daemon's path reach the shell as $0 and $1, so they need no quoting
    // inside the script. unshare, the shell and the daemon replace one another in the same
    // process, so terminate reaches the daemon. Private propagation keeps the bind mount from
    // spreading to the host.
    DaemonProcess daemon(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
         "mount --bind \"$0\" /etc/group && exec \"$1\"", groupFile.string(), NIMBRA_DAEMON_BIN},
        env);
    ASSERT_TRUE(waitForListening(socket));
    ::chmod(socket.c_str(), 0666);
    // Both pings come from the same user and differ only in the supplementary groups, so the group
    // alone decides the answer.
    auto ping = [&](const std::string& groups) {
        return runProgram(asNobody({NIMBRA_CTL_BIN, "--socket", socket, "ping"}, groups), {})
            .output;
    };
    EXPECT_EQ(ping(std::to_string(clientGid)), "{\"ok\":true,\"pong\":true}\n");
    EXPECT_EQ(ping("--clear-groups"), "{\"error\":\"forbidden\",\"ok\":false}\n");
    EXPECT_EQ(daemon.terminate(), 0);
}

// Three engines are running before the daemon starts. One matches in path and user, one is a copy
// with the same file name in another directory, and one is the same file run by nobody; only the
// first may be ended. The daemon is given its engine as a symbolic link, so it has to resolve the
// link to recognise the process.
TEST(StartupTest, OnlyOurOwnLeftoverEnginesAreEnded) {
    if (!isRoot()) GTEST_SKIP() << "running an engine as another user needs root";
    TempDir dir;
    openUp(dir);
    fs::create_directories(dir.path / "engine");
    fs::create_directories(dir.path / "other");
    const fs::path engine = dir.path / "engine" / "sing-box";
    const fs::path other = dir.path / "other" / "sing-box";
    // Real copies and not links, so that the two processes differ in the path of their executable.
    fs::copy_file(NIMBRA_FAKE_SINGBOX_BIN, engine);
    fs::copy_file(NIMBRA_FAKE_SINGBOX_BIN, other);
    fs::create_symlink(engine, dir.path / "link-to-engine");
    const std::string config = (dir.path / "config.json").string();
    std::ofstream(config) << "{}";
    ::chmod(config.c_str(), 0644);

    auto start = [&](std::vector<std::string> argv) {
        auto child = std::make_unique<DaemonProcess>(argv, std::vector<std::string>{});
        return child;
    };
    auto ours = start({engine.string(), "run", "-c", config, "-D", dir.path.string()});
    auto otherPath = start({other.string(), "run", "-c", config, "-D", dir.path.string()});
    auto otherUser =
        start(asNobody({engine.string(), "run", "-c", config, "-D", dir.path.string()}));
    // For the engine of the other user, setpriv has to run first and then replace itself with the
    // engine. A daemon that looked earlier would find no engine there, and leaving it alone would
    // prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A timeout of zero only asks whether the engine has already ended. One that died by itself
    // would make the check below pass for the wrong reason.
    ASSERT_FALSE(ours->waitExit(std::chrono::milliseconds(0)));

    const std::string socket = (dir.path / "d.sock").string();
    DaemonProcess daemon(
        {NIMBRA_DAEMON_BIN},
        {"NIMBRA_SOCKET=" + socket, "NIMBRA_WORKDIR=" + (dir.path / "work").string(),
         "NIMBRA_SINGBOX=" + (dir.path / "link-to-engine").string()});
    ASSERT_TRUE(waitForListening(socket));
    EXPECT_TRUE(ours->waitExit(std::chrono::seconds(5)).has_value())
        << "our leftover engine is ended";
    EXPECT_FALSE(otherPath->waitExit(std::chrono::milliseconds(0)).has_value())
        << "another path is left alone";
    EXPECT_FALSE(otherUser->waitExit(std::chrono::milliseconds(0)).has_value())
        << "another user is left alone";
    EXPECT_THAT(readFile(dir.path / "work" / "daemon.log"),
                HasSubstr("  orphaned sing-box pid=" + std::to_string(ours->pid()) +
                          " from a previous daemon — terminating\n"));
    EXPECT_EQ(daemon.terminate(), 0);
}

namespace {

// Starts a program with an empty environment and returns its process id, or -1 if it could not be
// started. The first word must be a path, as posix_spawn does not search for the program. The
// words are taken by value because the call wants writable pointers. The caller has to reap the
// child.
pid_t spawnProgram(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    char* env[] = {nullptr};
    pid_t pid = -1;
    return ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env) == 0 ? pid : -1;
}

// Makes the next process the kernel starts get `pid` (when nothing else starts one first).
bool offerPid(pid_t pid) {
    // The kernel counts on from the last id it gave out, so the number before the wanted one is
    // written: 4999 to get 5000. The flush makes the write happen now, so that a refusal shows in
    // the result.
    std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
    lastPid << pid - 1;
    lastPid.flush();
    return lastPid.good();
}

}  // namespace

// The leftover engine ends on SIGTERM and its id goes at once to an unrelated process: that
// process must not be signalled.
TEST(StartupTest, ALeftoverEnginesIdTakenOverByAnotherProcessIsNotSignalled) {
    if (!isRoot() || ::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0)
        GTEST_SKIP() << "handing out a chosen process id needs root";
    TempDir dir;
    // The function under test runs in this process and logs through the shared DaemonLog, so the
    // log is pointed at the test's directory here and reset again at the end.
    DaemonLog::resetForTesting();
    DaemonLog::setup(dir.path / "work");
    const std::string engine = privateEngine(dir);
    const std::string config = (dir.path / "config.json").string();
    std::ofstream(config) << "{}";
    bool reused = false;
    // A round in which the id went to some other process shows nothing, so it is repeated, up to
    // five times.
    for (int round = 0; round < 5 && !reused; ++round) {
        const pid_t leftover = spawnProgram({engine, "run", "-c", config, "-D", dir.path.string()});
        ASSERT_GT(leftover, 0);
        ASSERT_TRUE(eventually([&] { return !processesRunning(engine).empty(); }));
        // Runs on a thread of its own because this thread, as the parent, has to reap the engine
        // meanwhile. Until it is reaped the engine is a zombie and its id cannot be given out
        // again.
        std::thread startup([&] { terminateOrphanedSingbox(engine); });
        ASSERT_EQ(::waitpid(leftover, nullptr, 0), leftover);  // ended by SIGTERM and reaped
        pid_t other = -1;
        // Started before the join, so that the function may still be busy with the id when the new
        // process takes it over.
        if (offerPid(leftover)) other = spawnProgram({"/bin/sleep", "30"});
        // Joined before the new process is looked at, so that any signal the function was going to
        // send has been sent. It also comes before the continue, as destroying a thread that was
        // not joined would end the test program.
        startup.join();
        if (other <= 0) continue;
        reused = other == leftover;
        int status = 0;
        // With WNOHANG a result of 0 means that the child is still running; a child killed by a
        // signal would be reported by its id.
        const bool alive = ::waitpid(other, &status, WNOHANG) == 0;
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        if (reused) {
            EXPECT_TRUE(alive) << "the process that took over the id was signalled";
        }
    }
    DaemonLog::resetForTesting();
    // Without a reused id nothing was put to the test, so the result is a skip and not a pass.
    if (!reused) GTEST_SKIP() << "the id was taken by another process of the machine each time";
}
