#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nimbra::daemon {

// The daemon's own log: "daemon.log" in the work directory plus an in-memory list of
// recent detail entries that the "log" command hands to the application.
class DaemonLog {
public:
    static void wipeLegacyLogs(const std::filesystem::path& workDir);
    static void setup(const std::filesystem::path& workDir);
    static void write(const std::string& message);
    static void detail(const std::string& message);
    // Snapshot of the detail entries, oldest first.
    static std::vector<std::string> details();
};

}  // namespace nimbra::daemon
