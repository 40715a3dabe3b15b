#pragma once

#include "Daemon/Clock.hpp"
#include "Daemon/Platform/ChildProcess.hpp"
#include "Daemon/SerialQueue.hpp"
#include "Daemon/SingboxLogStream.hpp"
#include "Shared/DaemonProtocol.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nimbra::daemon {

class KillSwitch;

// Owns the tunnel engine and answers the commands of the socket protocol. Crash handling and
// delayed restarts need it to be owned by a shared_ptr.
class SingboxProcess : public std::enable_shared_from_this<SingboxProcess> {
public:
    using Clock = std::chrono::system_clock;

    static constexpr int engineGroupId = protocol::engineGroupId;
    static constexpr double restartDelays[] = {1.0, 3.0, 5.0};
    // A hung engine must not hold the handler queue for ever.
    static constexpr std::chrono::seconds checkLimit{10};
    static constexpr std::chrono::seconds versionLimit{5};

    struct Options {
        // Times the delayed restarts and the wake guard; the system clock when null.
        std::shared_ptr<daemon::Clock> clock;
        // The daemon's own executable, which starts the engine under the exempt group when the
        // daemon runs as root; empty: the engine is started directly.
        std::string execAsGidProgram;
        // The kill switch; null: one on the work directory with the real nft.
        std::shared_ptr<KillSwitch> killSwitch = nullptr;
    };
    // The running executable as the exec-as-gid program.
    static Options defaultOptions();

    SingboxProcess(std::string binary, std::filesystem::path workDir);
    SingboxProcess(std::string binary, std::filesystem::path workDir, Options options);
    ~SingboxProcess();
    SingboxProcess(const SingboxProcess&) = delete;
    SingboxProcess& operator=(const SingboxProcess&) = delete;

    // Dispatcher: runs one command on the handler queue.
    nlohmann::json handle(const nlohmann::json& request);
    // Sees every request on its connection's thread before it is queued.
    void interrupt(const nlohmann::json& request);
    nlohmann::json status();
    static nlohmann::json failure(protocol::Failure code,
                                  const std::optional<std::string>& detail = std::nullopt);

    // Supervisor operations.
    nlohmann::json start(const nlohmann::json& config);
    void stop(bool keepKillSwitch);
    bool reloadNow(const std::string& reason);
    void reloadAfterWake(const std::string& reason);
    void networkChanged();
    // The termination handler's report that `child` has ended.
    void processExited(const std::shared_ptr<platform::ChildProcess>& child);
    void scrubLogs();
    std::string singboxVersion();
    SingboxLogStream& logStream();
    // Runs the engine to its end; with a limit it is killed when the limit is reached.
    platform::RunResult run(const std::vector<std::string>& arguments,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt);
    std::string readVersion();

    std::recursive_mutex& lock() { return lock_; }
    bool hasProcess();
    int pendingStops();

    // The "log" section the engine is started with; sets verboseCoreLog.
    nlohmann::json rewriteLogSection(nlohmann::json config);
    bool verboseCoreLog() const { return verboseCoreLog_; }

    static constexpr const char* configFile = "config.json";

private:
    bool isExecutable() const;
    bool processRunning();
    bool cancelRequested();
    nlohmann::json cancelConnect();
    nlohmann::json enableKillSwitch(const nlohmann::json& config);
    nlohmann::json endedDuringStartup();
    void restartAfterCrash(long generation, int attempt);
    std::shared_ptr<SingboxLogStream> sharedLogStream();
    std::string coreTail();
    std::optional<std::string> writeConfig(const nlohmann::json& config);
    void rotate(const std::filesystem::path& log);
    std::shared_ptr<platform::ChildProcess> spawn();
    nlohmann::json logLines(const nlohmann::json& request);
    void clearLog();

    // Fields in the order the supervisor declares them; all guarded by lock_ unless noted.
    std::string binary_;
    std::filesystem::path workDir_;
    std::shared_ptr<platform::ChildProcess> process_;
    std::shared_ptr<SingboxLogStream> logStream_;
    std::optional<Clock::time_point> since_;
    std::optional<std::string> lastError_;
    std::optional<int> lastExitCode_;
    std::vector<std::string> controlHosts_;
    bool killSwitchWanted_ = false;
    bool restarting_ = false;
    int restartAttempts_ = 0;
    long generation_ = 0;
    std::recursive_mutex lock_;
    std::mutex pendingLock_;
    int pendingStops_ = 0;  // guarded by pendingLock_
    bool stoppingIntentionally_ = false;
    std::mutex wakeLock_;
    int wakeResets_ = 0;                              // guarded by wakeLock_
    std::optional<Clock::time_point> lastWakeReset_;  // guarded by wakeLock_
    std::optional<Clock::time_point> lastWakeLog_;  // guarded by wakeLock_; none: the distant past
    int autoReloads_ = 0;                           // guarded by wakeLock_
    std::optional<Clock::time_point> lastAutoReload_;  // guarded by wakeLock_
    std::optional<std::string> singboxVersion_;
    bool verboseCoreLog_ = false;
    const std::shared_ptr<daemon::Clock> clock_;
    const std::string execAsGidProgram_;
    const std::shared_ptr<KillSwitch> killSwitch_;
    // Delayed restarts; last, so it stops before the fields its tasks use go away.
    SerialQueue restartQueue_;
};

}  // namespace nimbra::daemon
