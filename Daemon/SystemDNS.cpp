/*
 * Moves the system's DNS to the tunnel resolver and back through a DnsBackend, with a JSON backup
 * in the work directory linking the calls. apply saves the services' settings before it changes
 * any of them. reapply works from that backup and adds what the network has changed since, and
 * restore puts the saved settings back and removes the file once no service has failed. The backup
 * names its backend, so a later process can undo the switch by the same means. The mutex guards
 * just the last backend name and timing text; apply, reapply and restore take no lock over the
 * file or the settings, so they must not overlap.
 */
#include "Daemon/SystemDNS.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/FileIo.hpp"

#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

namespace nimbra::daemon {

namespace {

using SteadyClock = std::chrono::steady_clock;
using json = nlohmann::json;

double seconds(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The arguments go straight to snprintf, so they must match the pattern and a std::string needs
// c_str(). Text past 255 bytes is cut off.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// The backup: which backend made it, and each service's saved settings, in key order.
struct Backup {
    // missing means there is nothing to undo, while unreadable means a file exists that cannot be
    // used. backend is set only in the usable state when readBackup returns.
    enum class State { missing, unreadable, usable } state = State::missing;
    std::unique_ptr<DnsBackend> backend;
    json services = json::object();
};

std::filesystem::path backupPath(const std::filesystem::path& workDir) {
    return workDir / SystemDNS::backupFileName;
}

Backup readBackup(const std::filesystem::path& workDir, const DnsBackendOptions& options) {
    Backup backup;
    bool missing = false;
    auto bytes = platform::readWholeFile(backupPath(workDir), &missing);
    if (missing) return backup;
    // Set before the checks, so that every early return from here on reports unreadable.
    backup.state = Backup::State::unreadable;
    if (!bytes) return backup;
    // With exceptions off, broken JSON gives a discarded value, which fails the is_object check
    // below.
    json document = json::parse(*bytes, nullptr, false);
    if (!document.is_object()) return backup;
    auto name = document.find("backend");
    auto services = document.find("services");
    if (name == document.end() || !name->is_string() || name->get<std::string>().empty() ||
        services == document.end() || !services->is_object())
        return backup;
    auto backend = makeDnsBackend(options, name->get<std::string>());
    if (!backend) return backup;
    // One entry the backend cannot restore makes the whole backup unreadable, so a restore does
    // not start on a file it could carry out only in part.
    for (const auto& [service, saved] : services->items())
        if (!backend->canRestore(saved)) return backup;
    backup.state = Backup::State::usable;
    backup.backend = std::move(backend);
    backup.services = *services;
    return backup;
}

std::error_code writeBackup(const std::filesystem::path& workDir, const Backup& backup) {
    // Needs backup.backend to be set; its name is what readBackup later passes to makeDnsBackend.
    json document{{"backend", backup.backend->name()}, {"services", backup.services}};
    // Readable by all, as the settings it keeps are, whatever the daemon's umask.
    return platform::writeFileAtomically(backupPath(workDir), document.dump(2) + "\n",
                                         {.mode = 0644});
}

// Adds the saved settings of the services the backup lacks; false when one cannot be read.
bool takeInto(Backup& backup, const std::vector<std::string>& services) {
    // Has to run before the services are switched, or the tunnel resolver would be saved as the
    // original setting. On false the backup in memory may already hold some of the new entries,
    // and the callers then do not write it.
    for (const auto& service : services) {
        if (backup.services.contains(service)) continue;
        auto saved = backup.backend->save(service);
        if (!saved) return false;
        backup.services[service] = std::move(*saved);
    }
    return true;
}

std::vector<std::string> missingFrom(const Backup& backup,
                                     const std::vector<std::string>& services) {
    std::vector<std::string> result;
    // A service listed twice is returned once: eth0, eth0 and wlan0 with an empty backup give eth0
    // and wlan0. reapply uses the length as its count of new services.
    std::set<std::string> seen;
    for (const auto& service : services)
        if (!backup.services.contains(service) && seen.insert(service).second)
            result.push_back(service);
    return result;
}

}  // namespace

SystemDNS::SystemDNS(Options options) : options_(std::move(options)) {}

void SystemDNS::log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
    else
        DaemonLog::write(line);
}

void SystemDNS::setLastBackend(const std::string& name) {
    // Lets another thread read these texts while a switch is running.
    std::lock_guard guard(mutex_);
    lastBackend_ = name;
}

void SystemDNS::setLastTiming(const std::string& timing) {
    std::lock_guard guard(mutex_);
    lastTiming_ = timing;
}

std::string SystemDNS::lastBackend() const {
    std::lock_guard guard(mutex_);
    return lastBackend_;
}

std::string SystemDNS::lastTiming() const {
    std::lock_guard guard(mutex_);
    return lastTiming_;
}

namespace {

// Points the services at the tunnel resolver; the reason of the first that refused.
DnsResult switchToTunnel(DnsBackend& backend, const std::vector<std::string>& services,
                         const std::function<bool()>& shouldStop,
                         const std::function<void(const std::string&)>& log) {
    int refused = 0;
    DnsResult result;
    for (const auto& service : services) {
        // Stopping midway is not reported as a refusal. If apply stops after one of three
        // services, verify finds the other two off the resolver and apply fails on that count.
        if (shouldStop && shouldStop()) break;
        if (auto done = backend.pointAt(service, SystemDNS::tunnelResolver); !done) {
            // The loop goes on after a refusal so that the other services still get switched; only
            // the first reason is kept for the caller.
            if (refused++ == 0) result = DnsResult::failed(service + ": " + done.reason);
        }
    }
    if (refused > 0)
        log("dns: " + backend.mechanism() + " refused the change for " + std::to_string(refused) +
            " of " + std::to_string(services.size()) + " service(s): " + result.reason);
    return result;
}

// The number of services not on the tunnel resolver alone.
int verify(DnsBackend& backend, const std::vector<std::string>& services,
           const std::function<void(const std::string&)>& log) {
    // Asks the backend for the present state instead of relying on what pointAt returned, which
    // also catches services that were skipped by a stop.
    int failed = 0;
    for (const auto& service : services)
        if (!backend.pointsAt(service, SystemDNS::tunnelResolver)) ++failed;
    if (failed > 0)
        log("dns: not applied to " + std::to_string(failed) + " of " +
            std::to_string(services.size()) + " service(s)");
    return failed;
}

}  // namespace

DnsResult SystemDNS::apply(const std::function<bool()>& shouldStop) {
    auto stop = [&] { return shouldStop && shouldStop(); };
    auto logLine = [this](const std::string& line) { log(line); };
    const auto& workDir = options_.workDir;
    const auto t0 = SteadyClock::now();
    // Cleared first, so that a run which returns early does not show the timing of the one before.
    setLastTiming("");

    Backup backup = readBackup(workDir, options_.backend);
    if (backup.state == Backup::State::unreadable) {
        // Kept for a person to look at; a fresh backup of the current settings replaces it.
        std::error_code error;
        // Stays within the work directory, and replaces a file set aside earlier under the same
        // name.
        std::filesystem::rename(backupPath(workDir), workDir / unreadableBackupFileName, error);
        if (error) {
            log("dns: backup unreadable and cannot be moved aside — system DNS left untouched");
            return DnsResult::failed("backup unreadable: " + error.message());
        }
        log(std::string("dns: backup unreadable — moved aside to ") + unreadableBackupFileName);
        // Back to the missing state, so the code below picks a backend afresh and saves all
        // services.
        backup = Backup{};
    }
    // An existing backup decides the backend, so that it is undone by the one that made it.
    if (!backup.backend) backup.backend = makeDnsBackend(options_.backend);
    // Points into backup, so backup must not be assigned anew from here on.
    DnsBackend& backend = *backup.backend;
    setLastBackend(backend.name());

    std::string missingReason;
    const std::vector<std::string> services = backend.awaitServices(shouldStop, missingReason);
    const auto t1 = SteadyClock::now();
    if (services.empty()) {
        // The wait can also end empty because of a stop, so that is asked first; otherwise a
        // disconnect would be reported as missing services.
        if (stop()) return DnsResult::failed("interrupted by a disconnect");
        log("dns: no network services found — system DNS left untouched");
        return DnsResult::failed(missingReason.empty() ? "no network services" : missingReason);
    }

    // An existing backup holds the settings from before an earlier switch and is never
    // overwritten; services it lacks are added so that restore puts them back too.
    const bool hadBackup = backup.state == Backup::State::usable;
    if (!missingFrom(backup, services).empty()) {
        // Without an earlier backup, stopping here leaves no file behind, so a later restore has
        // nothing to do. With one, the run goes on to the stop check before the switch.
        if (!hadBackup && stop()) return DnsResult::failed("interrupted by a disconnect");
        std::error_code error;
        if (!takeInto(backup, services))
            error = std::make_error_code(std::errc::io_error);
        else
            error = writeBackup(workDir, backup);
        // Nothing has been switched yet, so failing here leaves the system's settings as they
        // were. Switching without a saved original would leave restore nothing to put back.
        if (error) {
            log("dns: backup not writable — system DNS left untouched");
            return DnsResult::failed("backup: " + error.message());
        }
    }

    const auto t2 = SteadyClock::now();
    // Last way out before the system is changed. The backup stays on disk, and the next restore
    // deals with it.
    if (stop()) {
        log("dns: interrupted by a disconnect");
        return DnsResult::failed("interrupted by a disconnect");
    }
    DnsResult result = switchToTunnel(backend, services, shouldStop, logLine);
    const auto t3 = SteadyClock::now();
    // Done after the switch, so that answers from the former resolvers do not linger in the
    // caches.
    backend.flushCaches();
    const auto t4 = SteadyClock::now();

    // The cast is for %d. The count is of services found; those that did not take the change are
    // logged by verify.
    const int count = static_cast<int>(services.size());
    log(format("dns: system DNS → %s for %d service(s) in %.1f s", tunnelResolver, count,
               seconds(t0, t4)));
    const int failed = verify(backend, services, logLine);
    // The five spans follow one another from t0. "read" covers both saving the settings and
    // writing the backup, and "verify" ends when this line is built.
    setLastTiming(format("list %.2f, read %.2f, set %.2f (%d), flush %.2f, verify %.2f",
                         seconds(t0, t1), seconds(t1, t2), seconds(t2, t3), count, seconds(t3, t4),
                         seconds(t4, SteadyClock::now())));
    // A refusal from the backend is kept, as it names the service and the cause; the plain count
    // serves when every pointAt succeeded but the check did not.
    if (result && failed > 0)
        result = DnsResult::failed(std::to_string(failed) + " service(s) not on " + tunnelResolver +
                                   " after the change");
    return result;
}

std::optional<DnsReapplyResult> SystemDNS::reapply() {
    auto logLine = [this](const std::string& line) { log(line); };
    Backup backup = readBackup(options_.workDir, options_.backend);
    // No usable backup means there is no recorded switch to renew, which is told apart from a
    // result with zero changes.
    if (backup.state != Backup::State::usable) return std::nullopt;
    DnsBackend& backend = *backup.backend;
    setLastBackend(backend.name());

    const std::vector<std::string> services = backend.services();
    const int total = static_cast<int>(services.size());
    // Taken before takeInto adds records for these services, after which they would no longer
    // count as missing.
    const std::vector<std::string> added = missingFrom(backup, services);
    // What the network wrote meanwhile (roaming, a DHCP renewal) is what restore must put back:
    // the settings from before the switch belong to a network the machine may have left.
    int rewritten = 0;
    for (const auto& service : services) {
        if (!backup.services.contains(service)) continue;
        if (auto now = backend.rewrittenSince(service, backup.services[service], tunnelResolver)) {
            // Changed in memory only; the file follows below, before any service is switched
            // again.
            backup.services[service] = std::move(*now);
            ++rewritten;
        }
    }
    // Services with a record that have left the tunnel resolver. Because this runs before
    // takeInto, no service lands in both added and reset.
    std::vector<std::string> reset;
    for (const auto& service : services)
        if (backup.services.contains(service) && !backend.pointsAt(service, tunnelResolver))
            reset.push_back(service);
    const int newCount = static_cast<int>(added.size());
    const int resetCount = static_cast<int>(reset.size());

    // A service that was merely reset needs no write, since its saved settings still hold.
    if (!added.empty() || rewritten > 0) {
        std::error_code error;
        if (!takeInto(backup, added))
            error = std::make_error_code(std::errc::io_error);
        else
            error = writeBackup(options_.workDir, backup);
        if (error) {
            // Switching without the new original in the backup would let restore bring back
            // stale servers: what changed is left as the network set it.
            if (newCount > 0)
                log("dns: network change — backup not writable, " + std::to_string(newCount) +
                    " new service(s) left as is");
            if (rewritten > 0)
                log("dns: network change — backup not writable, " + std::to_string(rewritten) +
                    " rewritten service(s) left as is");
            // The middle number is of services still on the tunnel: with 5 in all, 1 new and 2
            // reset, it is 2.
            return DnsReapplyResult{0, total - newCount - resetCount, total,
                                    "backup: " + error.message()};
        }
    }
    // Each service is still on the tunnel resolver, so neither a switch nor a flush is needed,
    // even if a rewritten record was just saved.
    if (added.empty() && reset.empty()) return DnsReapplyResult{0, total, total, {}};

    std::vector<std::string> targets = added;
    targets.insert(targets.end(), reset.begin(), reset.end());
    // No stop function is passed, so every target is tried.
    DnsResult switched = switchToTunnel(backend, targets, nullptr, logLine);
    backend.flushCaches();
    log(std::string("dns: network change — system DNS → ") + tunnelResolver + " for " +
        std::to_string(newCount) + " new and " + std::to_string(resetCount) + " reset service(s)");
    const int failed = verify(backend, targets, logLine);
    std::string reason = switched.reason;
    if (reason.empty() && failed > 0)
        reason =
            std::to_string(failed) + " service(s) not on " + tunnelResolver + " after the change";
    // With 5 services, 1 new, 2 reset and 1 failed, this gives 2 switched and 4 on the tunnel: the
    // 2 untouched and the 2 that took the change.
    return DnsReapplyResult{newCount + resetCount - failed, total - failed, total, reason};
}

DnsResult SystemDNS::restore() {
    Backup backup = readBackup(options_.workDir, options_.backend);
    // An unreadable backup stays where it is: nothing can be put back from it.
    if (backup.state == Backup::State::missing) return {};
    if (backup.state != Backup::State::usable) return DnsResult::failed("backup unreadable");
    DnsBackend& backend = *backup.backend;
    setLastBackend(backend.name());

    const auto t0 = SteadyClock::now();
    int failed = 0;
    DnsResult result;
    for (const auto& [service, saved] : backup.services.items()) {
        // A rewrite no change event told of (a linked file replaced where the watcher does not
        // look) is the network's own as much as one that did: the saved settings would undo it.
        if (backend.rewrittenSince(service, saved, tunnelResolver)) {
            log("dns: " + service +
                " was rewritten by the network since the switch — left as it is");
            // Not counted as a failure, so such a service does not keep the backup from being
            // removed.
            continue;
        }
        // A failure does not end the loop, so the remaining services still get their settings
        // back.
        if (auto done = backend.putBack(service, saved); !done) {
            if (failed++ == 0) result = DnsResult::failed(service + ": " + done.reason);
        }
    }
    const auto t1 = SteadyClock::now();
    // The backup is the only record of the user's settings: it goes only once they are back.
    if (failed == 0) {
        std::error_code ignored;
        // A failed removal is ignored, as the settings are already back; a file that stays is
        // picked up by the next restore.
        std::filesystem::remove(backupPath(options_.workDir), ignored);
    }
    // Also needed after a partial failure, for the services that were put back.
    backend.flushCaches();

    const int count = static_cast<int>(backup.services.size());
    // The flush span starts before the backup is removed, so it includes that step.
    setLastTiming(format("set %.2f (%d), flush %.2f", seconds(t0, t1), count,
                         seconds(t1, SteadyClock::now())));
    if (failed == 0)
        log("dns: system DNS restored for " + std::to_string(count) + " service(s)");
    else
        log("dns: system DNS restored for " + std::to_string(count - failed) + " of " +
            std::to_string(count) + " service(s) — backup kept for the next try: " + result.reason);
    return result;
}

DnsResult SystemDNS::restoreIfStale() {
    std::error_code error;
    // If existence cannot be checked, exists returns false and the call ends as if there were no
    // backup. A backup from the running session looks the same as an old one, so this has to come
    // before apply.
    if (!std::filesystem::exists(backupPath(options_.workDir), error)) return {};
    log("dns: backup from a previous session found — restoring");
    return restore();
}

}  // namespace nimbra::daemon
