/*
 * Reads facts about processes from /proc and signals or awaits a process through a pidfd. The
 * /proc functions take a bare process id and read afresh on each call, so a process that ends
 * meanwhile yields an empty or absent result. For a signal or a wait, openPidfd comes first; its
 * descriptor then goes to signalPidfd and waitPidfd, neither of which closes it, so that is left
 * to the caller.
 */
#include "Shared/Base/ProcessList.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace nimbra::process {

std::vector<pid_t> listProcessIds() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long value = std::strtol(entry->d_name, &end, 10);
        // Only a name that is wholly a positive number is a process: "1234" passes, "self" does
        // not.
        if (end != entry->d_name && *end == '\0' && value > 0)
            pids.push_back(static_cast<pid_t>(value));
    }
    ::closedir(dir);
    return pids;
}

std::optional<uid_t> processUid(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line lists the real, effective, saved and file system ids in that order, so the
        // first number is the real one.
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
    // readlink cuts a long path without an error, so a completely filled buffer is treated as a
    // failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// Joins two tables: net/tcp gives inode and port for the whole network namespace, and the links in
// fd show which of those inodes this process holds.
std::set<int> loopbackListeningPorts(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    // Listening sockets at 127.0.0.1, by inode. The kernel prints the address as the raw
    // network-order word in hex, and the port in host order.
    std::map<unsigned long, int> listening;
    std::ifstream table(base + "/net/tcp");
    std::string line;
    // Skips the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const auto colon = local.find(':');
        // State 0A is a listening socket.
        if (state != "0A" || colon == std::string::npos || inode == 0) continue;
        const auto address =
            static_cast<std::uint32_t>(std::strtoul(local.substr(0, colon).c_str(), nullptr, 16));
        if (address != htonl(INADDR_LOOPBACK)) continue;
        listening[inode] =
            static_cast<int>(std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16));
    }
    std::set<int> ports;
    if (listening.empty()) return ports;
    DIR* dir = ::opendir((base + "/fd").c_str());
    if (!dir) return ports;
    while (dirent* entry = ::readdir(dir)) {
        char target[64];
        const std::string link = base + "/fd/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        // Links to files, pipes and the like do not match this form and are passed over.
        if (std::sscanf(target, "socket:[%lu]", &inode) != 1) continue;
        if (const auto found = listening.find(inode); found != listening.end())
            ports.insert(found->second);
    }
    ::closedir(dir);
    return ports;
}

int openPidfd(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool signalPidfd(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

bool waitPidfd(int pidfd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out anew each round, so that interruptions do not extend the wait: interrupted
        // 300 ms into 1000, poll gets the remaining 700.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd, POLLIN, 0};
        // Held at 0 or more because poll takes a negative timeout as no limit.
        int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace nimbra::process
