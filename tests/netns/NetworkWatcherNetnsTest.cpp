/*
 * Checks against the running kernel that adding one network link leads to one watcher callback,
 * and not before the debounce time is over. The test forks, and the child moves into its own
 * network namespace, starts the watcher and adds a link there. The verdict comes back as the
 * child's exit code and the explanation as text through a pipe; the parent turns the two into a
 * pass, a skip or a failure.
 */
#include "Daemon/NetworkWatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nimbra::daemon::NetworkWatcher;

namespace {

// Exit code with which the child asks for a skip; it must stay distinct from 0 (passed) and 1
// (failed).
constexpr int kSkip = 77;

// Returns the first executable candidate, or an empty string if there is none. The full path
// matters because posix_spawn does not search PATH.
std::string findIp() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Runs a program by argument vector, its output discarded; true when it exits 0.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    // By reference, since argv keeps pointers into these strings; a copy would leave them
    // dangling.
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: after a failed spawn, waitpid is not reached with a pid of -1, which
    // would wait for any child.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Runs in the forked child, inside a network namespace of its own. Returns the exit code and
// leaves a message in `message` when it does not pass.
int watchLinkAdd(const fs::path& resolvConf, std::string& message) {
    // Must come before the watcher starts and ip is run, so that both work in the new namespace
    // and the host's links stay untouched.
    if (unshare(CLONE_NEWNET) != 0) {
        message = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
        return kSkip;
    }
    const std::string ip = findIp();
    if (ip.empty()) {
        message = "the ip program is not installed";
        return kSkip;
    }

    // Declared before the watcher, so they are destroyed after it; its callback holds references
    // to them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::steady_clock::time_point> calls;
    NetworkWatcher watcher(
        [&] {
            std::lock_guard guard(mutex);
            calls.push_back(std::chrono::steady_clock::now());
            changed.notify_all();
        },
        NetworkWatcher::Options{nullptr, resolvConf});
    watcher.start();
    if (!watcher.subscribed()) {
        message = "the watcher did not subscribe";
        return 1;
    }

    // Taken before ip runs, so the delay computed below includes the time ip needs.
    const auto added = std::chrono::steady_clock::now();
    // Kernels without dummy links still have veth pairs (two links: still one burst).
    if (!run({ip, "link", "add", "d0", "type", "dummy"}) &&
        !run({ip, "link", "add", "d0", "type", "veth", "peer", "name", "d1"})) {
        message = "this kernel can add neither dummy nor veth links";
        return kSkip;
    }

    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 10s, [&] { return !calls.empty(); })) {
        message = "no change reported within 10 s of adding the link";
        return 1;
    }
    const auto delay = calls.front() - added;
    if (delay < NetworkWatcher::kDebounce) {
        message =
            "reported after " + std::to_string(delay / 1ms) + " ms, before the debounce ended";
        return 1;
    }
    // The result is ignored on purpose: this only gives a second call 1.5 s to show up, and the
    // count below decides.
    changed.wait_for(lock, 1500ms, [&] { return calls.size() > 1; });
    if (calls.size() != 1) {
        message = std::to_string(calls.size()) + " calls for one link added";
        return 1;
    }
    return 0;
}

TEST(NetworkWatcherNetns, AddedLinkGivesOneDebouncedCall) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to create a network namespace";
    }
    const fs::path dir =
        fs::temp_directory_path() / ("nimbra-netwatch-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "resolv.conf") << "nameserver 192.0.2.1\n";

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string message;
        const int code = watchLinkAdd(dir / "resolv.conf", message);
        [[maybe_unused]] const auto written = write(report[1], message.data(), message.size());
        // Skips the exit handlers and stream flushing that the fork copied from the test process.
        _exit(code);
    }
    // While the parent held this end open, the read loop below would never see end of file.
    close(report[1]);
    std::string message;
    char buffer[256];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(got));
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::remove_all(dir);

    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kSkip) {
        GTEST_SKIP() << message;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
}

}  // namespace
