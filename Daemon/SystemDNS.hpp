#pragma once

#include "Daemon/Platform/DnsBackend.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace nimbra::daemon {

struct DnsReapplyResult {
    int reapplied = 0;
    int onTunnel = 0;
    int total = 0;
    // Why a service was left off the tunnel, when one was: the first failure's reason.
    std::string reason;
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

    struct Options {
        std::filesystem::path workDir;
        // Where the backends work: defaultDnsBackendOptions() for the system's own.
        DnsBackendOptions backend;
        // Where log lines go; DaemonLog::write when empty.
        std::function<void(const std::string&)> log;
    };

    explicit SystemDNS(Options options);

    // Switches every service to the tunnel resolver. `shouldStop` is asked before the backup is
    // taken, before the switch and between services; when it says yes, apply ends early.
    DnsResult apply(const std::function<bool()>& shouldStop);
    // After a network change: takes in new services, adopts what the network rewrote and resets
    // those that lost the setting. Absent when there is no usable backup, i.e. not managed.
    std::optional<DnsReapplyResult> reapply();
    // Puts the saved settings back where they are still the daemon's and deletes the backup; what
    // the network rewrote since the switch stays as it is. A backup that could not be put back in
    // full is kept for the next try.
    DnsResult restore();
    // At start-up: restores a backup left by a previous run.
    DnsResult restoreIfStale();

    // "resolved" or "resolv.conf": the mechanism of the last change.
    std::string lastBackend() const;
    // Phase timings of the last apply or restore ("" while an apply runs).
    std::string lastTiming() const;

private:
    void log(const std::string& line) const;
    void setLastBackend(const std::string& name);
    void setLastTiming(const std::string& timing);

    const Options options_;
    mutable std::mutex mutex_;
    std::string lastBackend_ = "resolved";  // guarded by mutex_
    std::string lastTiming_;                // guarded by mutex_
};

}  // namespace nimbra::daemon
