/*
 * Drives ServiceTunnelProcess with real child processes: shell scripts or copies of sleep take the
 * engine binary's place inside a temporary tree. Launcher ties the process object to a manual
 * clock, so deadlines and grace periods pass when a test advances it, while the children
 * themselves run in real time. An engine's exit arrives as a callback from the Qt event loop,
 * which a test therefore has to keep turning after it ends one. Scripts report back through files
 * in the tree, and failures are read from the app log.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/ServiceTunnelProcess.hpp"
#include "AppEnvironment.hpp"
#include "Shared/Base/ChildProcess.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::vpn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A file that is missing or cannot be opened reads as an empty string, so a script that never
// wrote its report shows up as a failed comparison, not as an exception.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Splits at newlines. The newline that ends the last line adds no empty element: "a\nb\n" gives
// two lines, and an empty or missing file gives none.
std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> out;
    std::istringstream in(readAll(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. The mask drops the
// file type and keeps the permission, set-id and sticky bits; a path that does not exist gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Counts direct children, hidden ones included. The iterator throws when the directory is missing,
// so callers check that it exists first.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

void writeScript(const fs::path& path, const std::string& body) {
    // The stream is a temporary and closes at the end of this statement. The script must not be
    // open for writing when it is launched, or exec fails with "text file busy".
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// A loopback socket holding a port: listening, or bound only so nothing can accept there.
struct Port {
    explicit Port(bool listening) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The zeroed address leaves the port at 0, which makes the kernel pick a free one at bind;
        // getsockname then reads back which one it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        // Without listen the port stays reserved but connections to it are refused, so no other
        // program can turn it into an open port during the test.
        if (listening) {
            EXPECT_EQ(::listen(fd, 128), 0);  // room for every pass
        }
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        number = ntohs(address.sin_port);
    }
    ~Port() { ::close(fd); }
    int fd;
    int number = 0;
};

// The launcher over a private temporary tree, its binary a script the test writes.
struct Launcher {
    Launcher() { test::ensureApp(); }

    // Declaration order matters: the paths, the log and the process are built from the members
    // above them, and destruction runs in reverse, so the process goes before the log, the clock
    // and the directory.
    test::TempDir dir;
    fs::path binary = dir.path / "sing-box";
    // Nothing in this struct creates the directory or its parent "run". After a launch the
    // directory is expected to exist with mode 0700.
    fs::path work = dir.path / "run" / "eu.nimbra-vpn.mac.service-tunnel";
    core::ManualClock clock;
    data::InMemoryKeyValueStore settings;
    data::MemorySecretStore secrets;
    data::AppLog log{secrets, settings, dir.path / "app-log.enc", clock};
    ServiceTunnelProcess process{clock, log, binary, work};

    std::vector<std::string> logged() {
        std::vector<std::string> out;
        // Drops the stamp in front of the message, up to and including the first double space, so
        // tests compare message text alone. It relies on that separator being in each line.
        for (const auto& line : log.lines()) out.push_back(line.substr(line.find("  ") + 2));
        return out;
    }
};

// Takes the flag by reference because the exit callback sets it while events are processed here.
// There is no deadline: an engine that does not end keeps the test in this loop.
void waitUntil(const bool& flag) {
    while (!flag) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

TEST(ServiceTunnelProcess, LaunchesWithExactArgumentsEnvironmentAndAPrivateDocument) {
    Launcher l;
    const fs::path seen = l.dir.path / "seen";
    fs::create_directory(seen);
    // The script's third argument is the document path, after "run" and "-c". /proc/$$/environ
    // holds the environment given at exec, without variables the shell adds later. $$ stays the
    // main shell's pid inside $(...), so the readlink calls see that shell's output and not the
    // substitution's pipe. The status 3 is told apart from a plain success.
    writeScript(l.binary, "d=" + seen.string() + R"(
printf '%s\n' "$@" > $d/argv
tr '\0' '\n' < /proc/$$/environ > $d/env
pwd > $d/cwd
stat -c %a "$3" > $d/mode
cat "$3" > $d/document
o=$(readlink /proc/$$/fd/1) e=$(readlink /proc/$$/fd/2)
printf '%s\n' "$o" "$e" > $d/output
exit 3
)");
    const data::Json document = {{"log", {{"disabled", true}}}, {"inbounds", data::Json::array()}};
    std::optional<pid_t> exited;
    bool done = false;
    auto engine = l.process.launch(document, [&](pid_t pid) {
        exited = pid;
        done = true;
    });
    ASSERT_TRUE(engine) << testing::PrintToString(l.logged());
    waitUntil(done);

    // The optional is empty until the callback runs, so this checks both that the exit was
    // reported and that it named this engine's pid.
    EXPECT_EQ(exited, engine->pid());
    EXPECT_EQ(engine->terminationStatus(), 3);
    const fs::path config = engine->documentPath();
    EXPECT_EQ(config.parent_path(), l.work);
    EXPECT_THAT(lines(seen / "argv"), ElementsAre("run", "-c", config.string(), "-D",
                                                  l.work.string(), "--disable-color"));
    EXPECT_THAT(lines(seen / "env"),
                ElementsAre("HOME=" + l.work.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
    EXPECT_THAT(lines(seen / "cwd"), ElementsAre(l.work.string()));
    EXPECT_THAT(lines(seen / "mode"), ElementsAre("600"));
    // Compares the bytes on disk with the compact dump, so added whitespace or a trailing newline
    // would fail too.
    EXPECT_EQ(readAll(seen / "document"), document.dump());
    EXPECT_THAT(lines(seen / "output"), ElementsAre("/dev/null", "/dev/null"));
    EXPECT_EQ(modeOf(l.work), 0700u);

    // The engine has ended, so the port wait is over at once and takes the document with it.
    EXPECT_TRUE(fs::exists(config));
    auto waiting = l.process.waitForPorts({4}, engine);
    // The clock is not advanced, so the wait cannot have ended through its deadline.
    core::ManualClock::settle();
    EXPECT_TRUE(waiting.isReady());
    EXPECT_FALSE(fs::exists(config));
    EXPECT_THAT(l.logged(), IsEmpty());
}

TEST(ServiceTunnelProcess, AFailedLaunchLogsAndLeavesNoDocument) {
    // One way for a launch to fail: setUp prepares the tree before the launch, and line is a part
    // of the single log message that must follow.
    struct Case {
        const char* name;
        std::function<void(Launcher&)> setUp;
        data::Json document;
        std::string line;
    };
    const data::Json fine = {{"log", {{"disabled", true}}}};
    // The cases are a binary that does not exist, a document whose string is not valid UTF-8, a
    // work directory with mode 0755 and a work directory that is a link. The last three write a
    // runnable script, so the missing program cannot be the cause there.
    const std::vector<Case> cases = {
        {"missing program", [](Launcher&) {}, fine, "No such file or directory"},
        {"unencodable document",
         [](Launcher& l) { writeScript(l.binary, "exit 0\n"); },
         {{"outbounds", std::string("\xff\xfe")}},
         "service tunnel did not start: config could not be encoded"},
        {"work directory open to others",
         [](Launcher& l) {
             writeScript(l.binary, "exit 0\n");
             fs::create_directories(l.work);
             fs::permissions(l.work, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
         },
         fine, "is not a private folder of this user"},
        {"work directory a symbolic link",
         [](Launcher& l) {
             writeScript(l.binary, "exit 0\n");
             fs::create_directories(l.dir.path / "elsewhere");
             // The link's target is itself a private 0700 directory, so a check that followed the
             // link would find nothing wrong. The refusal has to come from the link.
             fs::permissions(l.dir.path / "elsewhere", fs::perms::owner_all);
             fs::create_directories(l.work.parent_path());
             fs::create_directory_symlink(l.dir.path / "elsewhere", l.work);
         },
         fine, "is not a private folder of this user"},
    };
    for (const auto& c : cases) {
        Launcher l;
        c.setUp(l);
        bool exited = false;
        EXPECT_FALSE(l.process.launch(c.document, [&](pid_t) { exited = true; })) << c.name;
        const auto logged = l.logged();
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_THAT(logged[0], HasSubstr("service tunnel did not start: ")) << c.name;
        EXPECT_THAT(logged[0], HasSubstr(c.line)) << c.name;
        // The check keeps entries from throwing where no directory was made. It follows links, so
        // the link case counts its target here as well as below.
        if (fs::is_directory(l.work)) {
            EXPECT_EQ(entries(l.work), 0u) << c.name;
        }
        if (fs::exists(l.dir.path / "elsewhere")) {
            EXPECT_EQ(entries(l.dir.path / "elsewhere"), 0u) << c.name;
        }
        // Gives a wrongly queued exit report the chance to run before the flag is checked: a
        // launch that failed must not call back.
        core::ManualClock::settle();
        EXPECT_FALSE(exited) << c.name;
    }
}

TEST(ServiceTunnelProcess, PortWaitEndsWhenThePortsAcceptOrAtItsDeadline) {
    Launcher l;
    // exec replaces the shell, so the engine's pid is that of sleep itself and a signal to it
    // reaches no shell in between.
    writeScript(l.binary, "exec sleep 60\n");
    bool done = false;
    auto engine = l.process.launch({{"log", {{"disabled", true}}}}, [&](pid_t) { done = true; });
    ASSERT_TRUE(engine);

    // With no ports to wait for, the wait is over without the clock moving.
    auto none = l.process.waitForPorts({}, engine);
    core::ManualClock::settle();
    EXPECT_TRUE(none.isReady());

    // The first two accept connections; the third is bound without listening and refuses them for
    // the whole test.
    Port a(true), b(true), closed(false);
    auto open = l.process.waitForPorts({a.number, b.number}, engine);
    core::ManualClock::settle();
    EXPECT_TRUE(open.isReady());

    // Two of the three ports accept, which is not enough. The wait is still pending at 3900 ms and
    // over at 4000 ms, so the deadline lies within that last 100 ms.
    auto stuck = l.process.waitForPorts({a.number, closed.number, b.number}, engine);
    l.clock.advance(3900ms);
    EXPECT_FALSE(stuck.isReady());
    l.clock.advance(100ms);
    EXPECT_TRUE(stuck.isReady());
    // Running out of time ends the wait and removes the document but leaves the engine alone; what
    // to do with it is up to the caller.
    EXPECT_TRUE(engine->running());
    EXPECT_FALSE(fs::exists(engine->documentPath()));

    EXPECT_TRUE(engine->terminate());
    waitUntil(done);
}

TEST(ServiceTunnelProcess, AnEngineThatIgnoresSigtermIsKilledAfterItsGrace) {
    Launcher l;
    // An ignored signal stays ignored across exec.
    writeScript(l.binary, "trap '' TERM\nexec sleep 60\n");
    bool done = false;
    auto engine = l.process.launch({{"log", {{"disabled", true}}}}, [&](pid_t) { done = true; });
    ASSERT_TRUE(engine);
    // Past the shell's trap, so SIGTERM is really ignored.
    const fs::path exe = "/proc/" + std::to_string(engine->pid()) + "/exe";
    // The error_code overload returns an empty path when the link cannot be read, so the loop
    // tries again where the other overload would throw.
    std::error_code ignored;
    while (fs::read_symlink(exe, ignored).filename() != "sleep") ::usleep(1000);

    EXPECT_TRUE(engine->terminate());
    // Stops 1 ms short of the grace, where the engine must still run; the next 1 ms reaches it
    // exactly and brings the kill.
    l.clock.advance(ServiceTunnelProcess::terminateGrace - 1ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(engine->running());
    l.clock.advance(1ms);
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    // terminationStatus holds the signal number for a process ended by a signal, and the exit code
    // for one that exited, such as the 3 of the first test.
    EXPECT_EQ(engine->terminationStatus(), SIGKILL);
}

TEST(ServiceTunnelProcess, QuitEndsOnlyTheCurrentEngine) {
    Launcher l;
    EXPECT_FALSE(l.process.pid());
    EXPECT_FALSE(l.process.terminateCurrent());

    writeScript(l.binary, "exec sleep 60\n");
    bool done = false;
    auto engine = l.process.launch({{"log", {{"disabled", true}}}}, [&](pid_t) { done = true; });
    ASSERT_TRUE(engine);
    // From here pid and terminateCurrent act on this engine; before it, with no current engine,
    // they gave no pid and false.
    l.process.setCurrent(engine);
    EXPECT_EQ(l.process.pid(), engine->pid());
    EXPECT_TRUE(l.process.terminateCurrent());
    waitUntil(done);
    // The clock was not advanced, so no grace ran out: the script sets no trap and SIGTERM alone
    // ended it.
    EXPECT_EQ(engine->terminationStatus(), SIGTERM);

    l.process.setCurrent(nullptr);
    EXPECT_FALSE(l.process.pid());
    EXPECT_FALSE(l.process.terminateCurrent());
}

// Quit signals the engine, then the route that owns it is destroyed and ends it too: the engine
// hears SIGTERM once.
TEST(ServiceTunnelProcess, AnEngineIsSentSigtermOnlyOnce) {
    Launcher l;
    const fs::path heard = l.dir.path / "heard";
    const fs::path ready = l.dir.path / "ready";
    // The ready file is written after the trap is set, so once it exists a SIGTERM is caught. A
    // shell runs a trap only after its foreground command ends, and the 0.02 s sleeps keep that
    // delay short. The trap does not exit, so the loop goes on after the signal.
    writeScript(l.binary, "trap 'echo term >> " + heard.string() + "' TERM\necho > " +
                              ready.string() + "\nwhile :; do sleep 0.02; done\n");
    bool done = false;
    auto engine = l.process.launch({{"log", {{"disabled", true}}}}, [&](pid_t) { done = true; });
    ASSERT_TRUE(engine);
    l.process.setCurrent(engine);
    ASSERT_TRUE(test::pumpUntil([&] { return fs::exists(ready); }));

    // The first call sends the signal and returns true. The next two reach the same engine by both
    // routes, directly and as the current one, and return false because it was already told to
    // end.
    EXPECT_TRUE(l.process.terminateCurrent());
    EXPECT_FALSE(engine->terminate());
    EXPECT_FALSE(l.process.terminateCurrent());
    ASSERT_TRUE(test::pumpUntil([&] { return fs::exists(heard); }));
    // Room for a second one to arrive.
    test::pumpUntil([] { return false; }, 300ms);
    std::ifstream lines(heard);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) ++count;
    EXPECT_EQ(count, 1);

    // The first SIGTERM's grace still ends it.
    l.clock.advance(ServiceTunnelProcess::terminateGrace);
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    EXPECT_EQ(engine->terminationStatus(), SIGKILL);
}

// Runs a copy of sleep for 60 seconds. A non-empty `before` is a helper command that goes in
// front: {"setpriv", "--x"} runs setpriv with the arguments --x, program and 60. Returns null,
// after a failed expectation, when the launch fails.
std::shared_ptr<process::ChildProcess> startCopy(const fs::path& program,
                                                 std::vector<std::string> before = {}) {
    process::LaunchSpec spec;
    if (before.empty()) {
        spec.executable = program.string();
    } else {
        spec.executable = before.front();
        spec.arguments.assign(before.begin() + 1, before.end());
        spec.arguments.push_back(program.string());
    }
    spec.arguments.push_back("60");
    spec.workingDirectory = "/";
    spec.discardOutput = true;
    auto child = process::ChildProcess::launch(spec);
    EXPECT_TRUE(child) << child.error().message;
    return child ? std::move(child).value() : nullptr;
}

// Waits until the child runs `program` itself (past any exec of a helper in front of it).
void awaitExec(const std::shared_ptr<process::ChildProcess>& child, const fs::path& program) {
    // The kernel gives this link with symbolic links resolved, so `program` must be a canonical
    // path or the loop goes on until the child ends.
    const fs::path exe = "/proc/" + std::to_string(child->pid()) + "/exe";
    std::error_code ignored;
    while (fs::read_symlink(exe, ignored) != program && child->running()) ::usleep(1000);
}

TEST(ServiceTunnelProcess, LeftoversOfThisUserAndPathAreTerminated) {
    Launcher l;
    // Readable by another user, so a copy can run as nobody.
    fs::permissions(l.dir.path,
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(l.dir.path / "other");
    // A real executable is needed: for a script the running image would be the shell, not this
    // path. The second copy has the same file name in another directory, to show that the name
    // alone does not make a leftover.
    fs::copy_file("/bin/sleep", l.binary);
    fs::copy_file("/bin/sleep", l.dir.path / "other" / "sing-box");
    fs::create_symlink(l.binary, l.dir.path / "link");

    // The path is compared with links resolved.
    ServiceTunnelProcess throughLink(l.clock, l.log, l.dir.path / "link", l.work);
    EXPECT_EQ(throughLink.binaryPath(), fs::canonical(l.binary));

    auto ours = startCopy(l.binary);
    auto linked = startCopy(l.dir.path / "link");
    auto otherPath = startCopy(l.dir.path / "other" / "sing-box");
    std::shared_ptr<process::ChildProcess> otherUser;
    // Changing the user needs root. The wait gets past setpriv, since until its exec the process
    // runs another binary and would be spared for its path, not for its user.
    if (::geteuid() == 0) {
        otherUser = startCopy(
            l.binary, {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        awaitExec(otherUser, fs::canonical(l.binary));
    }
    for (const auto& child : {ours, linked, otherPath}) ASSERT_TRUE(child && child->running());

    l.process.killLeftovers();

    EXPECT_TRUE(ours->waitForExit(10s));
    EXPECT_TRUE(linked->waitForExit(10s));
    EXPECT_EQ(ours->terminationStatus(), SIGTERM);
    EXPECT_EQ(linked->terminationStatus(), SIGTERM);
    EXPECT_TRUE(otherPath->running());
    if (otherUser) {
        EXPECT_TRUE(otherUser->running());
    }
    // One line for each process that was terminated, here the direct and the linked start; the
    // copies left running add none.
    EXPECT_THAT(l.logged(),
                ElementsAre(EndsWith("leftover sing-box from a previous launch — terminating"),
                            EndsWith("leftover sing-box from a previous launch — terminating")));

    // The spared copies would sleep on for the rest of their 60 seconds, so they are killed and
    // reaped here. otherUser is null when not run as root.
    for (const auto& child : {otherPath, otherUser}) {
        if (!child) continue;
        child->signal(SIGKILL);
        child->waitForExit();
    }
    // Skipping comes last so that the checks which need no root have run by then.
    if (!otherUser) GTEST_SKIP() << "another user's copy needs root (setpriv)";
}

}  // namespace
}  // namespace nimbra::vpn
