#pragma once

#include "Daemon/Clock.hpp"
#include "Daemon/EngineConfigPolicy.hpp"
#include "Daemon/EngineRunner.hpp"
#include "Daemon/SerialQueue.hpp"
#include "Daemon/SingboxLogStream.hpp"
#include "Shared/Base/ChildProcess.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::daemon {

class KillSwitch;
class SystemDNS;

// The supervisor's state, derived from its fields in one place (SingboxProcess::stateLocked).
enum class EngineState { idle, starting, running, restarting, stopping, gaveUp };
// The lower-case name "status" reports as "state" ("gave_up" for gaveUp).
std::string_view stateName(EngineState state);

// Owns the tunnel engine: connect, stop, crash restarts, reloads on request and after wake, and
// the DNS re-application after network changes.
class SingboxProcess {
public:
    static constexpr double restartDelays[] = {1.0, 3.0, 5.0};
    static constexpr std::chrono::milliseconds startupWait{1500};
    static constexpr std::chrono::seconds seriesReset{60};
    static constexpr std::chrono::seconds wakeGuard{30};
    static constexpr std::chrono::seconds wakeLogInterval{600};
    // A hung engine must not hold the handler queue for ever.
    static constexpr std::chrono::seconds checkLimit{10};
    static constexpr std::chrono::seconds versionLimit{5};

    struct Options {
        // Every elapsed time of the supervisor (start-up wait, restart delays, series reset, wake
        // guards) is measured on it; the system clock when null.
        std::shared_ptr<daemon::Clock> clock;
        // The daemon's own executable, which starts the engine under the exempt group when the
        // daemon runs as root; empty: the engine is started directly.
        std::string execAsGidProgram;
        // Starts the engine's output pump; a plain thread when empty.
        EngineRunner::ThreadStarter startThread = nullptr;
        // The kill switch; null: one on the work directory with the real nft.
        std::shared_ptr<KillSwitch> killSwitch = nullptr;
        // Points the system DNS at the tunnel while the engine runs; null: left alone.
        std::shared_ptr<SystemDNS> systemDns = nullptr;
        // Which configurations a connect may run.
        EngineConfigPolicy::Options enginePolicy = {};
    };
    // The running executable as the exec-as-gid program; the stand-in engine's markers pass
    // when NIMBRA_FAKE_ENGINE_MARKERS is "1" (tests).
    static Options defaultOptions();

    SingboxProcess(std::string binary, std::filesystem::path workDir);
    SingboxProcess(std::string binary, std::filesystem::path workDir, Options options);
    // Stops the event queue, then ends an engine still owned: it would otherwise run on
    // unsupervised. The queue's tasks and the output pump use the object until then.
    ~SingboxProcess();
    SingboxProcess(const SingboxProcess&) = delete;
    SingboxProcess& operator=(const SingboxProcess&) = delete;

    // Commands; each holds the supervisor's lock from start to end.
    nlohmann::json connect(const nlohmann::json& config, std::vector<std::string> controlHosts,
                           bool killSwitch);
    void stop(bool keepKillSwitch);
    // "disconnect": stops and counts one waiting disconnect as handled.
    void disconnect();
    // "hold": stops and keeps the block; whether a kill switch is recorded afterwards.
    bool hold();
    bool reloadNow(const std::string& reason);
    nlohmann::json status();
    std::vector<std::string> engineLog(bool previous, std::size_t count);
    void clearLog();

    // A disconnect has arrived and waits in the queue: a connect in progress gives up at its next
    // check point. Takes only the pending lock.
    void disconnectRequested();
    // The daemon is stopping: a command in progress gives up its waits (the engine's check, the
    // kill switch's lookups, the DNS change, the start-up wait) and a connect ends cancelled, so
    // the stop that follows comes at once. For good; takes no lock.
    void shutdownRequested();

    // Events from the watchers.
    void reloadAfterWake(const std::string& reason);
    void networkChanged();

    // Scrubs the engine logs when no engine writes to them.
    void scrubLogs();
    EngineState state();
    int pendingStops();

    // The "log" section the engine is started with; sets verboseCoreLog.
    nlohmann::json rewriteLogSection(nlohmann::json config);
    bool verboseCoreLog() const { return verboseCoreLog_; }

private:
    EngineState stateLocked() const;
    bool processRunningLocked() const;
    bool cancelRequested();
    nlohmann::json startLocked(const nlohmann::json& config);
    void stopLocked(bool keepKillSwitch);
    nlohmann::json cancelConnectLocked();
    nlohmann::json enableKillSwitchLocked(const nlohmann::json& config);
    nlohmann::json endedDuringStartupLocked();
    std::shared_ptr<process::ChildProcess> spawnLocked();
    std::shared_ptr<SingboxLogStream> logStreamLocked();
    std::string coreTailLocked();
    void scrubLogsLocked();
    std::string singboxVersionLocked();
    std::optional<std::string> writeConfig(const nlohmann::json& config);
    void rotate(const std::filesystem::path& log);
    // Wakes the start-up wait.
    void notifyWaiter();
    // The pump's report that `child` ended; runs on the event queue.
    void processExited(const std::shared_ptr<process::ChildProcess>& child);
    void restartAfterCrash(long generation, int attempt);

    const std::shared_ptr<daemon::Clock> clock_;
    EngineRunner runner_;
    const std::shared_ptr<KillSwitch> killSwitch_;
    const std::shared_ptr<SystemDNS> systemDns_;
    const EngineConfigPolicy::Options enginePolicy_;

    // Fields guarded by lock_.
    std::mutex lock_;
    std::shared_ptr<process::ChildProcess> process_;
    std::unique_ptr<EngineWatch> watch_;
    std::shared_ptr<SingboxLogStream> logStream_;
    std::optional<Clock::MonoTime> since_;
    std::optional<Clock::WallTime> sinceWall_;
    std::optional<std::string> lastError_;
    std::optional<int> lastExitCode_;
    std::vector<std::string> controlHosts_;
    bool killSwitchWanted_ = false;
    bool starting_ = false;
    bool restarting_ = false;
    bool gaveUp_ = false;
    int restartAttempts_ = 0;
    long generation_ = 0;
    bool stoppingIntentionally_ = false;
    std::optional<std::string> singboxVersion_;
    bool verboseCoreLog_ = false;

    std::mutex pendingLock_;
    int pendingStops_ = 0;  // guarded by pendingLock_

    std::stop_source shutdown_;

    std::mutex wakeLock_;
    int wakeResets_ = 0;                                // guarded by wakeLock_
    std::optional<Clock::MonoTime> lastWakeReset_;      // guarded by wakeLock_
    std::optional<Clock::WallTime> lastWakeResetWall_;  // guarded by wakeLock_
    std::optional<Clock::MonoTime> lastWakeLog_;        // guarded by wakeLock_; none: long ago
    int autoReloads_ = 0;                               // guarded by wakeLock_
    std::optional<Clock::WallTime> lastAutoReload_;     // guarded by wakeLock_

    // The start-up wait sleeps here until the engine ends, a disconnect arrives or time is up.
    std::mutex waitMutex_;
    std::condition_variable waitCondition_;
    Clock::ListenerId clockListener_ = 0;

    // Engine ends and delayed restarts; last, so it stops before the fields its tasks use go away.
    SerialQueue events_;
};

}  // namespace nimbra::daemon
