/*
 * Reads facts about processes from /proc as they stand at the moment of the call. A process may
 * exit between being listed and being looked up, so the lookups then return an absent value.
 */
#include "Daemon/Platform/ProcessList.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nimbra::daemon::platform {

std::vector<pid_t> listProcessIds() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long value = std::strtol(entry->d_name, &end, 10);
        // Keeps only names that are numbers throughout: 1234 passes, while self leaves end at its
        // start.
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
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long uid = 0;
            // The line lists the real id first, and that is the one taken.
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
    // readlink cuts long paths silently, so a completely filled buffer is rejected as possibly
    // truncated.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace nimbra::daemon::platform
