/*
 * Lists processes, reads their owner and executable from /proc, and signals or awaits them through
 * pidfds. An id can pass to another process once its owner has ended, so callers that act on a
 * process should hold a pidfd from openPidfd and use it for both signalPidfd and waitPidfd.
 */
#include "Shared/ProcessList.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nimbra::process {

std::vector<pid_t> listProcessIds() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long value = std::strtol(entry->d_name, &end, 10);
        // Requires digits to the end of the name, which leaves out entries such as "meminfo".
        if (end != entry->d_name && *end == '\0' && value > 0)
            pids.push_back(static_cast<pid_t>(value));
    }
    ::closedir(dir);
    return pids;
}

// Absent when the status file cannot be opened or its Uid line holds no number.
std::optional<uid_t> processUid(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long uid = 0;
            if (fields >> uid) return static_cast<uid_t>(uid);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> processExecutable(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // A result as long as the buffer may have been cut off, so it is refused, not returned as a
    // wrong path.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

int openPidfd(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool signalPidfd(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// The deadline is fixed once on the steady clock, so neither interruptions nor changes to the wall
// clock stretch the wait.
bool waitPidfd(int pidfd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        // A pidfd turns readable when its process ends.
        if (ready > 0) return true;
        if (ready == 0) return false;
        // Only an interruption leads to another round; other errors return false, just as a
        // timeout does.
        if (errno != EINTR) return false;
    }
}

}  // namespace nimbra::process
