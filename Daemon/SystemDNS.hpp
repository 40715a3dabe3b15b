#pragma once

#include "Daemon/Platform/DnsBackend.hpp"
#include "Shared/DaemonProtocol.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nimbra::daemon {

struct DnsReapplyResult {
    int reapplied = 0;
    int onTunnel = 0;
    int total = 0;
    bool operator==(const DnsReapplyResult&) const = default;
};

// Points the system DNS at the tunnel resolver while a tunnel runs and puts the user's settings
// back afterwards. What they were is kept in "dns-backup.json" in the work directory, which exists
// exactly while the DNS is switched, so a daemon that ended without restoring can repair it at
// its next start. Callers serialise these operations (the supervisor's lock, the start-up).
class SystemDNS {
public:
    static constexpr const char* tunnelResolver = protocol::tunnelResolver;
    static constexpr const char* backupFileName = "dns-backup.json";
    static constexpr const char* unreadableBackupFileName = "dns-backup.json.unreadable";

    // Switches every service to the tunnel resolver. `shouldStop` is asked before the backup is
    // taken, before the switch and between services; when it says yes, apply ends early.
    static void apply(const std::filesystem::path& workDir,
                      const std::function<bool()>& shouldStop);
    // After a network change: takes in new services and resets those that lost the setting.
    // Absent when there is no usable backup, i.e. the DNS is not managed.
    static std::optional<DnsReapplyResult> reapply(const std::filesystem::path& workDir);
    // Puts the saved settings back and deletes the backup; a backup that could not be put back
    // in full is kept for the next try.
    static void restore(const std::filesystem::path& workDir);
    // At start-up: restores a backup left by a previous run.
    static void restoreIfStale(const std::filesystem::path& workDir);

    // "resolved" or "resolv.conf": the mechanism of the last change.
    static std::string lastBackend();
    // Phase timings of the last apply or restore ("" while an apply runs).
    static std::string lastTiming();

    // Where the backends work (system bus, /etc/resolv.conf by default); tests replace it.
    static void setBackendOptions(DnsBackendOptions options);
    // Where log lines go; DaemonLog::write by default.
    static void setLogSink(std::function<void(const std::string&)> sink);
};

}  // namespace nimbra::daemon
