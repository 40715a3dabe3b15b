/*
 * Helpers for the daemon's start: a mode that changes the group and executes another program, a
 * lookup of the executable's directory, the ending of leftover engines, and the pick-up of sockets
 * from systemd. In the exec mode isExecAsGid has to accept the arguments first, because execAsGid
 * reads argv[2] and argv[3] unchecked. The leftover engines are found by owner and executable
 * path, with no record kept from the earlier run. The functions share no variables, but
 * systemdSockets uses up environment variables of the process.
 */
#include "Daemon/Startup.hpp"

#include "Daemon/DaemonError.hpp"
#include "Daemon/DaemonLog.hpp"
#include "Shared/Base/ProcessList.hpp"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace nimbra::daemon {

namespace fs = std::filesystem;

bool isExecAsGid(int argc, char** argv) {
    return argc >= 4 && std::strcmp(argv[1], "--exec-as-gid") == 0;
}

std::optional<gid_t> parseGroupId(const std::string& text) {
    // Skips one leading "+"; an empty text and a lone "+" both end at the next check.
    std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    unsigned long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Tested after each digit, so value is at most 4294967295 before the next step and ten
        // times that plus 9 still fits 64 bits. 4294967296 is refused at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<gid_t>(value);
}

int execAsGid(int /*argc*/, char** argv) {
    auto gid = parseGroupId(argv[2]);
    // A malformed id makes no system call, so errno is set by hand for the message below.
    if (!gid) errno = EINVAL;
    if (!gid || ::setgid(*gid) != 0) {
        std::fprintf(stderr, "exec-as-gid: setgid failed: %s\n", std::strerror(errno));
        return 126;
    }
    ::execv(argv[3], argv + 3);
    // Reached only when execv failed, as success replaces the process. The new program gets
    // argv[3] as its own argv[0].
    std::fprintf(stderr, "exec-as-gid: execv failed: %s\n", std::strerror(errno));
    return 127;
}

fs::path executableDir(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        if (!argv0) return {};
        // A relative argv0 is resolved against the current directory, so this fallback needs a
        // call before any chdir.
        exe = fs::weakly_canonical(fs::absolute(argv0, ec), ec);
    } else {
        exe = fs::weakly_canonical(exe, ec);
    }
    return exe.parent_path();
}

namespace {

// Whether the process is one of our user's engines started from `target`.
bool isOurEngine(pid_t pid, uid_t uid, const fs::path& target) {
    auto owner = process::processUid(pid);
    if (!owner || *owner != uid) return false;
    auto exe = process::processExecutable(pid);
    if (!exe) return false;
    std::error_code ec;
    // Resolved the same way as target, so a symbolic link on either side does not spoil the
    // comparison.
    fs::path resolved = fs::weakly_canonical(*exe, ec);
    return !ec && resolved == target;
}

}  // namespace

// Matches every engine of this user and path, so it has to run before the daemon starts its own.
// Engines are ended one after another, each waited for up to about 5.5 seconds.
void terminateOrphanedSingbox(const std::string& path) {
    auto pids = process::listProcessIds();
    if (pids.empty()) return;
    std::error_code ec;
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec) target = path;
    pid_t self = ::getpid();
    uid_t uid = ::getuid();
    for (pid_t pid : pids) {
        if (pid == 0 || pid == 1 || pid == self) continue;
        if (!isOurEngine(pid, uid, target)) continue;
        // The pidfd pins the process; checking again after taking it makes sure it names the
        // engine just seen and not a process that took over its id in between.
        const int pidfd = process::openPidfd(pid);
        if (pidfd < 0) continue;
        if (!isOurEngine(pid, uid, target)) {
            ::close(pidfd);
            continue;
        }
        DaemonLog::write("orphaned sing-box pid=" + std::to_string(pid) +
                         " from a previous daemon — terminating");
        process::signalPidfd(pidfd, SIGTERM);
        if (!process::waitPidfd(pidfd, std::chrono::milliseconds(500))) {
            process::signalPidfd(pidfd, SIGKILL);
            // Bounded: a process stuck in the kernel must not keep the daemon from starting.
            process::waitPidfd(pidfd, std::chrono::seconds(5));
        }
        ::close(pidfd);
    }
}

std::vector<int> systemdSockets(const std::string& name) {
    char** names = nullptr;
    // The 1 removes systemd's variables from the environment: child processes do not inherit them,
    // and a second call finds no sockets.
    int count = sd_listen_fds_with_names(1, &names);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        // Names and descriptors run in parallel from SD_LISTEN_FDS_START, which is 3, so names[1]
        // belongs to descriptor 4. Several sockets may share a name.
        if (names && names[i] && name == names[i]) fds.push_back(SD_LISTEN_FDS_START + i);
    }
    if (names) {
        for (int i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    }
    if (count >= 0 && !fds.empty()) return fds;
    // A negative count is a negated errno, so -22 gives code 22; code 0 means that no descriptor
    // had this name.
    int code = count < 0 ? -count : 0;
    throw DaemonError(daemonErrorDomain, code,
                      "sd_listen_fds_with_names(" + name + ") failed: " + std::to_string(code) +
                          " (" + std::strerror(code) + ")");
}

}  // namespace nimbra::daemon
