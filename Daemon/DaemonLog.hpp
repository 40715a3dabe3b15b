#pragma once

#include <chrono>
#include <cstdint>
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
    // The last `count` detail entries (all when there are fewer), oldest first.
    static std::vector<std::string> lastDetails(std::size_t count);

    // "yyyy-MM-dd HH:mm:ss.SSS 'UTC'" of the given moment.
    static std::string timestamp(std::chrono::system_clock::time_point when);

    static constexpr std::uintmax_t maxLogSize = 2097152;
    static constexpr std::size_t maxDetails = 200;

    // Forgets the log file and the detail entries; only for tests that set up the log more than
    // once.
    static void resetForTesting();
};

}  // namespace nimbra::daemon
