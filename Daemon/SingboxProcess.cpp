/*
 * Runs the sing-box engine as a child process and keeps the kill switch, the system DNS and the
 * logs in step with it. A connect checks the configuration, raises the block, launches the engine
 * and waits out its start; an engine that dies later is reported through the event queue, which
 * restarts it after growing attempts or gives up. lock_ guards the engine's fields and is held for
 * a whole connect or stop, so cancel requests use pendingLock_ and a stop token instead. Methods
 * ending in Locked expect the caller to hold lock_.
 */
#include "Daemon/SingboxProcess.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/Decimal.hpp"
#include "Daemon/KillSwitch.hpp"
#include "Daemon/LogScrub.hpp"
#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/PrivateFile.hpp"
#include "Daemon/Repair.hpp"
#include "Daemon/ScopeGuard.hpp"
#include "Daemon/SystemDNS.hpp"

#include "Shared/Base/DaemonProtocol.hpp"
#include "Shared/Base/Text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace nimbra::daemon {

namespace fs = std::filesystem;
namespace key = protocol::key;
using nlohmann::json;
using protocol::Failure;
using protocol::failureReply;

namespace {

double seconds(Clock::WallTime when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

std::string elapsed(Clock::MonoTime from, Clock::MonoTime to) {
    return fixed(std::chrono::duration<double>(to - from).count(), 2);
}

}  // namespace

std::string_view stateName(EngineState state) {
    namespace name = protocol::state;
    switch (state) {
        case EngineState::idle:
            return name::idle;
        case EngineState::starting:
            return name::starting;
        case EngineState::running:
            return name::running;
        case EngineState::restarting:
            return name::restarting;
        case EngineState::stopping:
            return name::stopping;
        case EngineState::gaveUp:
            return name::gaveUp;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new state is not handled.
    return name::idle;
}

SingboxProcess::Options SingboxProcess::defaultOptions() {
    std::error_code ec;
    // The daemon's own executable is the helper program; when the link cannot be read, the option
    // stays empty.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const char* markers = std::getenv("NIMBRA_FAKE_ENGINE_MARKERS");
    // Test markers are accepted only when the variable is exactly "1"; unset or any other text
    // leaves them off.
    return {.clock = daemon::Clock::system(),
            .execAsGidProgram = ec ? std::string() : self.string(),
            .enginePolicy = {.acceptTestMarkers = markers && std::strcmp(markers, "1") == 0}};
}

SingboxProcess::SingboxProcess(std::string binary, fs::path workDir)
    : SingboxProcess(std::move(binary), std::move(workDir), defaultOptions()) {}

// The default kill switch takes its directory from runner_, and events_ takes clock_. Members are
// initialised in the order the class declares them, so clock_ and runner_ must stay declared
// before the members that read them.
SingboxProcess::SingboxProcess(std::string binary, fs::path workDir, Options options)
    : clock_(options.clock ? options.clock : daemon::Clock::system()),
      runner_({std::move(binary), std::move(workDir), std::move(options.execAsGidProgram),
               std::move(options.startThread)}),
      killSwitch_(options.killSwitch ? std::move(options.killSwitch)
                                     : std::make_shared<KillSwitch>(
                                           KillSwitch::Options{.workDir = runner_.workDir()})),
      systemDns_(std::move(options.systemDns)),
      enginePolicy_(options.enginePolicy),
      events_("eu.nimbra-vpn.mac.daemon.engine", clock_) {
    clockListener_ = clock_->addAdvanceListener([this] { notifyWaiter(); });
}

SingboxProcess::~SingboxProcess() {
    // The listener captures this, so it is unhooked before anything it touches goes away.
    clock_->removeAdvanceListener(clockListener_);
    // Waits for a task that runs; none runs after it, so no restart can follow.
    events_.shutdown();
    std::shared_ptr<process::ChildProcess> child;
    std::unique_ptr<EngineWatch> watch;
    {
        // Moved out under the lock and ended after it, so the wait for the killed engine does not
        // hold lock_. An exit report posted from here on is ignored, because the queue is already
        // shut down.
        std::lock_guard guard(lock_);
        child = std::move(process_);
        watch = std::move(watch_);
    }
    if (child && child->running()) {
        child->signal(SIGKILL);
        child->waitForExit();
    }
    watch.reset();
}

// The one place the state is read from the fields.
EngineState SingboxProcess::stateLocked() const {
    // The order decides when several fields are set at once: during a stop or a start process_ can
    // be set too, yet the engine counts as stopping or starting. Likewise a restart that has set
    // process_ counts as running before restarting_ is cleared.
    if (stoppingIntentionally_) return EngineState::stopping;
    if (starting_) return EngineState::starting;
    if (process_) return EngineState::running;
    if (restarting_) return EngineState::restarting;
    if (gaveUp_) return EngineState::gaveUp;
    return EngineState::idle;
}

EngineState SingboxProcess::state() {
    std::lock_guard guard(lock_);
    return stateLocked();
}

bool SingboxProcess::processRunningLocked() const {
    // process_ stays set after the engine has ended until its exit report is handled, so the
    // handle alone does not prove that it runs.
    return process_ && process_->running();
}

int SingboxProcess::pendingStops() {
    // A lock of its own, so the count can be read and raised while a connect holds lock_.
    std::lock_guard guard(pendingLock_);
    return pendingStops_;
}

bool SingboxProcess::cancelRequested() {
    return shutdown_.stop_requested() || pendingStops() > 0;
}

void SingboxProcess::notifyWaiter() {
    // Taken before notifying, so a waiter between its checks and its wait cannot miss it.
    { std::lock_guard guard(waitMutex_); }
    waitCondition_.notify_all();
}

// Announces a disconnect without waiting for lock_, so a connect in progress notices it at its
// next cancelRequested() and gives up. Each call needs a disconnect() after it to take the count
// down again; otherwise later connects are cancelled as well.
void SingboxProcess::disconnectRequested() {
    {
        std::lock_guard guard(pendingLock_);
        ++pendingStops_;
    }
    notifyWaiter();
}

void SingboxProcess::shutdownRequested() {
    // Unlike the count of waiting disconnects, this request is not taken back. Its token also goes
    // to the configuration check, the kill switch and the version query, so it can reach them
    // while they run.
    shutdown_.request_stop();
    notifyWaiter();
}

json SingboxProcess::connect(const json& config, std::vector<std::string> controlHosts,
                             bool killSwitch) {
    std::lock_guard guard(lock_);
    // Before anything changes: a refused connect leaves the engine, the kill switch and the
    // stored hosts and flag as they were.
    if (auto refused = EngineConfigPolicy::refusal(config, enginePolicy_)) {
        DaemonLog::write(
            "connect refused: the configuration has an option the daemon does not run");
        DaemonLog::detail("engine config: " + *refused);
        return failureReply(Failure::badConfig, *refused);
    }
    // Stored for later steps as well: stopLocked() and the kill switch step read the flag and
    // hosts during this connect, and a restart after a crash logs the same hosts.
    controlHosts_ = std::move(controlHosts);
    killSwitchWanted_ = killSwitch;
    return startLocked(config);
}

void SingboxProcess::stop(bool keepKillSwitch) {
    std::lock_guard guard(lock_);
    stopLocked(keepKillSwitch);
}

void SingboxProcess::disconnect() {
    std::lock_guard guard(lock_);
    stopLocked(false);
    // Lowered while lock_ is still held: a connect waiting for lock_ would otherwise see the old
    // count and cancel itself for a disconnect that is already done. The floor of 0 covers a
    // disconnect that was never announced.
    std::lock_guard pending(pendingLock_);
    pendingStops_ = std::max(0, pendingStops_ - 1);
}

bool SingboxProcess::hold() {
    std::lock_guard guard(lock_);
    DaemonLog::write("hold: stopping sing-box, kill switch keeps the block");
    stopLocked(true);
    // hold() keeps a block but does not raise one, so the result is false when the kill switch was
    // off before.
    return killSwitch_->isEnabled();
}

json SingboxProcess::status() {
    std::lock_guard guard(lock_);
    // Asks the process itself, while the state below comes from the fields. Between the engine's
    // end and its exit report the reply can therefore say running false with the state still
    // running.
    const bool running = processRunningLocked();
    json reply = {
        {key::ok, true},
        {key::running, running},
        {key::state, stateName(stateLocked())},
        {key::daemonVersion, protocol::daemonVersion},
        {key::protocol, protocol::protocolVersion},
        {key::singboxVersion, singboxVersionLocked()},
        {key::singboxPresent, runner_.isExecutable()},
    };
    if (running) {
        reply[key::pid] = process_->pid();
        if (sinceWall_) reply[key::since] = seconds(*sinceWall_);
    }
    if (lastError_) reply[key::lastError] = *lastError_;
    if (lastExitCode_) reply[key::lastExitCode] = *lastExitCode_;
    if (restarting_) {
        reply[key::restarting] = true;
        reply[key::restartAttempt] = restartAttempts_;
    }
    {
        // wakeLock_ is taken inside lock_ here and in reloadNow(). Code that holds wakeLock_ must
        // not take lock_, or the two orders could deadlock.
        std::lock_guard wake(wakeLock_);
        reply[key::wakeResets] = wakeResets_;
        if (lastWakeResetWall_) reply[key::lastWakeReset] = seconds(*lastWakeResetWall_);
        reply[key::autoReloads] = autoReloads_;
        if (lastAutoReload_) reply[key::lastAutoReload] = seconds(*lastAutoReload_);
    }
    const bool killSwitch = killSwitch_->isEnabled();
    reply[key::killSwitch] = killSwitch;
    if (killSwitch) reply[key::killSwitchRules] = killSwitch_->ruleCount();
    return reply;
}

std::vector<std::string> SingboxProcess::engineLog(bool previous, std::size_t count) {
    std::lock_guard guard(lock_);
    return logStreamLocked()->render(previous, processRunningLocked(), count);
}

void SingboxProcess::clearLog() {
    std::lock_guard guard(lock_);
    // Empties the capture in memory as well as the files, and forgets the last error and exit
    // code. A running engine goes on, and its next lines start a fresh capture.
    logStreamLocked()->clear();
    std::error_code ec;
    platform::createEmptyPrivate(runner_.workDir() / "sing-box.log", true);
    fs::remove(runner_.workDir() / "sing-box.old.log", ec);
    lastError_.reset();
    lastExitCode_.reset();
}

// Fits any stage of a connect. Without an engine, stopLocked(false) only resets the fields, scrubs
// the logs and lifts the block; with one, it also stops the engine and restores DNS.
json SingboxProcess::cancelConnectLocked() {
    DaemonLog::write(shutdown_.stop_requested()
                         ? "connect cancelled — the daemon is stopping"
                         : "connect cancelled — a disconnect is waiting in the queue");
    stopLocked(false);
    return failureReply(Failure::cancelled);
}

// Makes the engine log at info or finer while remembering what was asked for. A level of "warn"
// becomes "info" with verboseCoreLog_ false, which spawnLocked() passes to the capture; "Debug"
// stays as written with the flag true. A missing level counts as info.
json SingboxProcess::rewriteLogSection(json config) {
    json log = json::object();
    if (auto it = config.find("log"); it != config.end() && it->is_object()) log = *it;
    // The engine's lines are meant for the capture, not for a file that the configuration names.
    log.erase("output");
    std::string level = "info";
    if (!log.empty()) {
        if (auto it = log.find("level"); it != log.end() && it->is_string())
            level = it->get<std::string>();
    }
    level = text::asciiLower(level);
    verboseCoreLog_ = level == "trace" || level == "debug" || level == "info";
    auto disabled = log.find("disabled");
    bool isDisabled = disabled != log.end() && disabled->is_boolean() && disabled->get<bool>();
    // A log section that is switched off keeps its level, since no lines are expected from it.
    if (!isDisabled && !verboseCoreLog_) log["level"] = "info";
    log["timestamp"] = true;
    config["log"] = log;
    return config;
}

// Returns nothing on success and the error text otherwise.
std::optional<std::string> SingboxProcess::writeConfig(const json& config) {
    const fs::path& workDir = runner_.workDir();
    std::error_code ec;
    // A directory that exists keeps the mode its owner gave it.
    const bool created = fs::create_directories(workDir, ec);
    if (ec) return ec.message();
    if (created) ::chmod(workDir.c_str(), 0755);
    std::string text;
    // dump() throws on a string that is not valid UTF-8; that becomes an ordinary error reply
    // instead of an exception leaving the connect.
    try {
        text = config.dump(2) + "\n";  // object keys come out sorted
    } catch (const json::exception& error) {
        return std::string(error.what());
    }
    // The configuration carries the tunnel's keys: the file is private from its creation.
    const fs::path target = runner_.configPath();
    if (auto error = platform::writeFileAtomically(
            target, text, {.mode = 0600, .durability = platform::Durability::crashSafeOnly})) {
        return target.string() + ": " + error.message();
    }
    return std::nullopt;
}

// Errors are ignored on purpose: on a first start there is no log to move. The old log is removed
// in either case, so at most one earlier file is kept.
void SingboxProcess::rotate(const fs::path& log) {
    std::error_code ec;
    fs::remove(runner_.workDir() / "sing-box.old.log", ec);
    fs::rename(log, runner_.workDir() / "sing-box.old.log", ec);
}

json SingboxProcess::startLocked(const json& configIn) {
    const fs::path& workDir = runner_.workDir();
    // Returns before the guard below exists, so a missing binary leaves a running engine and the
    // current block alone.
    if (!runner_.isExecutable()) return failureReply(Failure::singboxMissing, runner_.binary());
    starting_ = true;
    struct StartingEnds {
        bool& flag;
        ~StartingEnds() { flag = false; }
    } startingEnds{starting_};
    // A connect that also wants the kill switch keeps the old block until the new table
    // replaces it in one transaction; a connect that fails still ends with no block.
    bool connected = false;
    // The guard is never dismissed; the flag, set just before the successful return, decides.
    // Every other return from here on lifts the block, so a new early return needs no clean-up of
    // its own for it.
    ScopeGuard liftUnlessConnected([&] {
        if (!connected) killSwitch_->disable();
    });

    const auto t0 = clock_->monotonicNow();
    if (processRunningLocked()) {
        DaemonLog::write("connect while running — restarting sing-box");
        // Passing the wanted flag keeps an existing block up between the old engine and the new
        // one.
        stopLocked(killSwitchWanted_);
    }
    if (cancelRequested()) return cancelConnectLocked();
    if (!killSwitchWanted_) killSwitch_->disable();
    const auto t1 = clock_->monotonicNow();

    json config = rewriteLogSection(configIn);
    // The check below reads this file, so a configuration that fails it has already replaced the
    // earlier one, and the earlier engine has already been stopped.
    if (auto error = writeConfig(config)) return failureReply(Failure::configWriteFailed, *error);

    std::error_code ec;
    rotate(workDir / "sing-box.log");
    fs::remove(workDir / "sing-box.stderr.log", ec);
    scrubLogsLocked();
    platform::createEmptyPrivate(workDir / "sing-box.log", true);

    const auto t2 = clock_->monotonicNow();
    // Only a daemon shutdown is passed in to cut the check short. A waiting disconnect is noticed
    // after it has finished, at the cancelRequested() that follows.
    auto check = runner_.run({"check", "-c", runner_.configPath().string(), "-D", workDir.string()},
                             checkLimit, shutdown_.get_token());
    const auto t3 = clock_->monotonicNow();
    // A check killed by the stop tells nothing about the configuration.
    if (shutdown_.stop_requested()) return cancelConnectLocked();
    if (check.timedOut) {
        DaemonLog::write("check failed (timeout after " + std::to_string(checkLimit.count()) +
                         " s — killed)");
        return failureReply(Failure::badConfig, "timeout");
    }
    if (check.status != 0) {
        std::string out(nimbra::text::trim(check.output, " \t\r\n"));
        DaemonLog::write("check failed (exit " + std::to_string(check.status) + ")");
        DaemonLog::detail("sing-box check: " + out);
        return failureReply(Failure::badConfig, out);
    }
    if (cancelRequested()) return cancelConnectLocked();
    // The block goes up before the engine is launched, so the engine does not run without it when
    // it is wanted. A null reply means success; anything else is the failure to return.
    if (killSwitchWanted_) {
        if (auto refused = enableKillSwitchLocked(config); !refused.is_null()) return refused;
    }
    if (cancelRequested()) return cancelConnectLocked();

    const auto t4 = clock_->monotonicNow();
    // Makes a restart that an earlier crash scheduled stale: one posted with generation 4 finds 5
    // and returns. Resetting the attempts gives the new engine the full series of restarts.
    ++generation_;
    restartAttempts_ = 0;
    restarting_ = false;
    auto child = spawnLocked();
    if (!child) {
        killSwitch_->disable();
        return failureReply(Failure::startFailed, lastError_);
    }
    const auto t5 = clock_->monotonicNow();
    // Counted from the launch, not from the end of the DNS change. With a wait of, say, 2 s and
    // 1.5 s spent on DNS, 0.5 s is left; if DNS took longer, the loop is skipped.
    const auto deadline = since_.value_or(t5) + startupWait;
    {
        // Woken by the engine's end, a waiting disconnect, or (a manual clock) time moving on.
        std::unique_lock wait(waitMutex_);
        while (clock_->monotonicNow() < deadline) {
            if (cancelRequested()) {
                // Released before the clean-up, which ends the engine and its watch: the exit
                // callback takes waitMutex_ in notifyWaiter(), so holding it here could leave both
                // sides waiting.
                wait.unlock();
                return cancelConnectLocked();
            }
            if (!child->running()) {
                wait.unlock();
                return endedDuringStartupLocked();
            }
            clock_->waitUntil(waitCondition_, wait, deadline);
        }
    }
    // Even when the DNS change used up the whole wait, an engine that is gone is never "ok".
    if (!child->running()) return endedDuringStartupLocked();
    const auto end = clock_->monotonicNow();
    auto [backend, timing] = systemDnsLastRun(systemDns_.get());
    const std::string line = "connect timing: kill switch off " + elapsed(t0, t1) + ", write " +
                             elapsed(t1, t2) + ", check " + elapsed(t2, t3) + ", kill switch " +
                             elapsed(t3, t4) + ", spawn+dns " + elapsed(t4, t5) + " [" + backend +
                             ", " + timing + "], wait " + elapsed(t5, end) + ", total " +
                             elapsed(t0, end) + " s";
    DaemonLog::write(line);
    DaemonLog::detail(line);
    connected = true;
    return {{key::ok, true}, {key::pid, child->pid()}};
}

// Returns null when the block is up, otherwise the reply for the failed connect.
json SingboxProcess::enableKillSwitchLocked(const json& config) {
    bool splitDirect = false;
    if (auto outbounds = config.find("outbounds");
        outbounds != config.end() && outbounds->is_array()) {
        bool allObjects = std::all_of(outbounds->begin(), outbounds->end(),
                                      [](const json& o) { return o.is_object(); });
        // Split traffic is allowed only when an outbound carries the split tag and the whole list
        // is made of objects; a single entry of another type turns it off, even next to a matching
        // one.
        splitDirect =
            allObjects && std::any_of(outbounds->begin(), outbounds->end(), [](const json& o) {
                auto tag = o.find("tag");
                return tag != o.end() && tag->is_string() &&
                       tag->get<std::string>() == protocol::splitDirectTag;
            });
    }
    const auto result =
        killSwitch_->enable(config, controlHosts_, splitDirect, shutdown_.get_token());
    // A stop during the address lookup or rule change is a cancel, not a kill switch failure.
    if (result.error == KillSwitch::Result::Error::stopped) return cancelConnectLocked();
    if (result.error == KillSwitch::Result::Error::noServerAddresses) {
        DaemonLog::write("kill switch: no server address resolves — refusing to connect");
        return failureReply(Failure::killSwitchNoServers);
    }
    if (!result.ok()) {
        DaemonLog::write("kill switch: nft failed");
        DaemonLog::detail("nft: " + result.reason);
        return failureReply(Failure::killSwitchFailed, result.reason);
    }
    return nullptr;
}

// The current run's last core lines, joined with line feeds.
std::string SingboxProcess::coreTailLocked() {
    auto stream = logStreamLocked();
    // lock_ does not keep out ingest(), which takes only the stream's own lock, so that lock is
    // needed for the read.
    std::lock_guard capture(stream->lock());
    std::string tail;
    for (const auto& line : stream->coreTailLocked(6)) tail += (tail.empty() ? "" : "\n") + line;
    return tail;
}

json SingboxProcess::endedDuringStartupLocked() {
    // Once the pump has ended, the engine's last output is in the capture.
    watch_.reset();
    std::string tail = coreTailLocked();
    // With process_ cleared, the exit report waiting in the event queue no longer matches and is
    // only logged. An engine that dies during its start is thus reported to the caller and not
    // restarted.
    process_.reset();
    since_.reset();
    sinceWall_.reset();
    ++generation_;
    restoreSystemDns(systemDns_.get());
    scrubLogsLocked();
    killSwitch_->disable();
    return failureReply(Failure::startFailed, tail);
}

// Launches the engine for both a connect and a restart after a crash, and leaves the kill switch
// to the caller. Returns null with lastError_ set when the launch fails.
std::shared_ptr<process::ChildProcess> SingboxProcess::spawnLocked() {
    auto stream = logStreamLocked();
    // Before the launch, so the new engine's first output lands in its own run and not in the
    // previous one.
    stream->rotate(verboseCoreLog_);
    // The report goes through the event queue and waits there for lock_, which is held until
    // the fields below are set.
    auto launched = runner_.launch(stream, [this](const auto& child) {
        // Called directly, because a connect in its start-up wait holds lock_ and the queued
        // report could not get through to it.
        notifyWaiter();
        events_.post([this, child] { processExited(child); });
    });
    if (!launched.child) {
        lastError_ = launched.error;
        return nullptr;
    }
    process_ = launched.child;
    watch_ = std::move(launched.watch);
    // Set before the DNS change, which the start-up deadline is meant to include.
    since_ = clock_->monotonicNow();
    sinceWall_ = clock_->wallNow();
    lastError_.reset();
    lastExitCode_.reset();
    gaveUp_ = false;
    std::string hosts;
    for (const auto& host : controlHosts_) hosts += (hosts.empty() ? "" : ", ") + host;
    DaemonLog::write("sing-box started pid=" + std::to_string(process_->pid()) +
                     ", control hosts: " + std::to_string(controlHosts_.size()));
    DaemonLog::detail("control_hosts: " + hosts);
    if (systemDns_) {
        // Stops early when a disconnect waits or the engine has already ended: the tunnel's link
        // would never come up.
        auto child = process_;
        auto dns =
            systemDns_->apply([this, child] { return cancelRequested() || !child->running(); });
        // A failed DNS change is only logged; the engine stays up and the connect goes on.
        if (!dns) DaemonLog::detail("dns: " + dns.reason);
    }
    return process_;
}

void SingboxProcess::stopLocked(bool keepKillSwitch) {
    // First of all, so a restart already scheduled finds another generation and does nothing, even
    // when no engine runs now.
    ++generation_;
    restarting_ = false;
    gaveUp_ = false;
    restartAttempts_ = 0;
    // DNS is left alone here: the paths that clear process_ on an engine's end restore it
    // themselves.
    if (!process_) {
        lastError_.reset();
        lastExitCode_.reset();
        scrubLogsLocked();
        if (!keepKillSwitch) killSwitch_->disable();
        return;
    }
    const auto t0 = clock_->monotonicNow();
    DaemonLog::write("stopping sing-box pid=" + std::to_string(process_->pid()));
    stoppingIntentionally_ = true;
    process_->signal(SIGTERM);
    // Waits on the engine's pidfd, so it returns as soon as the engine has ended.
    if (!process_->waitForExit(std::chrono::seconds(3))) {
        DaemonLog::write("sing-box ignored SIGTERM — SIGKILL");
        process_->signal(SIGKILL);
        process_->waitForExit();
    }
    watch_.reset();
    // The exit report still waits for lock_; when it gets it, process_ is a different value, so no
    // restart follows this stop.
    process_.reset();
    since_.reset();
    sinceWall_.reset();
    lastError_.reset();
    lastExitCode_.reset();
    const auto t1 = clock_->monotonicNow();
    restoreSystemDns(systemDns_.get());
    auto [backend, timing] = systemDnsLastRun(systemDns_.get());
    const std::string line = "disconnect timing: sing-box " + elapsed(t0, t1) + ", dns " +
                             elapsed(t1, clock_->monotonicNow()) + " [" + backend + ", " + timing +
                             "] s";
    DaemonLog::write(line);
    DaemonLog::detail(line);
    stoppingIntentionally_ = false;
    scrubLogsLocked();
    // Lifted last, after the engine has ended and DNS is restored, so the block covers the whole
    // stop.
    if (!keepKillSwitch) killSwitch_->disable();
}

// Reloads a running engine through SIGHUP, without the minimum interval that reloads after a wake
// have. False means there was no engine to signal.
bool SingboxProcess::reloadNow(const std::string& reason) {
    std::lock_guard guard(lock_);
    if (stateLocked() != EngineState::running || !process_->running()) return false;
    int count = 0;
    {
        std::lock_guard wake(wakeLock_);
        count = ++autoReloads_;
        lastAutoReload_ = clock_->wallNow();
    }
    process_->signal(SIGHUP);
    DaemonLog::write("reload: " + reason +
                     " — sing-box reloaded (auto reloads so far: " + std::to_string(count) + ")");
    return true;
}

void SingboxProcess::reloadAfterWake(const std::string& reason) {
    std::shared_ptr<process::ChildProcess> child;
    {
        // lock_ is given up before the counters are touched; the shared handle keeps the process
        // object alive for the signal below.
        std::lock_guard guard(lock_);
        if (stateLocked() != EngineState::running || !process_->running()) return;
        child = process_;
    }
    int count = 0;
    bool log = false;
    {
        std::lock_guard wake(wakeLock_);
        // Monotonic: a wall clock set back must not hold off reloads, nor one set forward let
        // the reports of one wake through twice.
        const auto now = clock_->monotonicNow();
        // One wake is often reported twice (logind and the clock check): one reload.
        if (lastWakeReset_ && now - *lastWakeReset_ < wakeGuard) return;
        count = ++wakeResets_;
        lastWakeReset_ = now;
        lastWakeResetWall_ = clock_->wallNow();
        // Limits the log lines, not the reloads: the count also rises for reloads that are not
        // logged, so it can jump between two lines.
        if (!lastWakeLog_ || now - *lastWakeLog_ > wakeLogInterval) {
            lastWakeLog_ = now;
            log = true;
        }
    }
    // The handle, not the bare id: an engine that ended meanwhile is not confused with another
    // process.
    child->signal(SIGHUP);
    if (log)
        DaemonLog::write("power: " + reason + " — sing-box reloaded (wake reloads so far: " +
                         std::to_string(count) + ")");
}

void SingboxProcess::networkChanged() {
    std::lock_guard guard(lock_);
    // With a disconnect waiting, DNS is about to be restored, so pointing it at the tunnel again
    // would be wasted work.
    if (stateLocked() != EngineState::running || !process_->running() || cancelRequested()) return;
    auto result = systemDns_ ? systemDns_->reapply() : std::nullopt;
    if (!result) {
        DaemonLog::detail("network: changed, dns not managed (no backup)");
        return;
    }
    const std::string total = std::to_string(result->total);
    DaemonLog::detail(
        "network: changed, dns re-applied to " + std::to_string(result->reapplied) + " of " +
        total + " service(s), on tunnel: " + std::to_string(result->onTunnel) + " of " + total);
}

// Runs on the event queue for every reported end. An unexpected one clears the run's fields,
// restores DNS and schedules a restart; the kill switch is not touched, so a block stays up
// meanwhile.
void SingboxProcess::processExited(const std::shared_ptr<process::ChildProcess>& child) {
    std::lock_guard guard(lock_);
    const int status = child->terminationStatus().value_or(-1);
    const int reason =
        static_cast<int>(child->terminationReason().value_or(process::ChildProcess::Reason::exit));
    DaemonLog::write("sing-box exited: status=" + std::to_string(status) +
                     " reason=" + std::to_string(reason));
    // After a stop, a failed start or a newer launch, the reported child is no longer the current
    // one, and this exit needs nothing beyond the log line.
    if (child != process_ || stoppingIntentionally_) return;

    watch_.reset();
    std::string tail = coreTailLocked();
    if (!tail.empty()) DaemonLog::detail("sing-box exited: " + tail);
    // An engine that ran longer than seriesReset starts a new series, so rare crashes spread over
    // a long time do not add up to giving up.
    if (since_ && clock_->monotonicNow() - *since_ > seriesReset) restartAttempts_ = 0;
    process_.reset();
    since_.reset();
    sinceWall_.reset();
    lastExitCode_ = status;
    lastError_ = tail.empty() ? "exit " + std::to_string(status) : tail;
    restoreSystemDns(systemDns_.get());
    scrubLogsLocked();

    // One restart per listed delay, which also keeps the index below in range. With three delays,
    // say, deaths one to three are followed by a restart, and the fourth finds 3 attempts used and
    // gives up.
    constexpr int maxRestarts = static_cast<int>(std::size(restartDelays));
    if (restartAttempts_ >= maxRestarts) {
        restarting_ = false;
        gaveUp_ = true;
        std::string line =
            "sing-box died " + std::to_string(restartAttempts_ + 1) + " times in a row — giving up";
        if (killSwitch_->isEnabled())
            line += "; kill switch keeps the block until disconnect/connect";
        DaemonLog::write(line);
        return;
    }
    // Read before the increment: the first death uses the delay at index 0 and is logged as
    // attempt 1.
    const double delay = restartDelays[restartAttempts_];
    const int attempt = ++restartAttempts_;
    restarting_ = true;
    DaemonLog::write("sing-box died — restart " + std::to_string(attempt) + "/" +
                     std::to_string(maxRestarts) + " in " + fixed(delay, 1) + "s");
    const long scheduled = generation_;
    events_.postAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
        [this, scheduled, attempt] { restartAfterCrash(scheduled, attempt); });
}

void SingboxProcess::restartAfterCrash(long scheduled, int attempt) {
    std::lock_guard guard(lock_);
    // A connect or stop during the delay has changed the generation, and its outcome must not be
    // overridden by this older plan.
    if (scheduled != generation_ || process_) return;
    // There is no start-up wait here: an engine that dies at once comes back through
    // processExited() and uses up the next attempt.
    auto child = spawnLocked();
    restarting_ = false;
    if (child) {
        DaemonLog::write("sing-box restarted after crash (attempt " + std::to_string(attempt) +
                         ")");
        return;
    }
    DaemonLog::write("restart " + std::to_string(attempt) + " failed to launch");
    DaemonLog::detail("restart " + std::to_string(attempt) + ": " + lastError_.value_or("?"));
}

void SingboxProcess::scrubLogs() {
    std::lock_guard guard(lock_);
    // Does nothing while an engine is set, because the capture may still be appending to
    // sing-box.log; the stop and exit paths scrub once the engine has ended.
    if (!process_) scrubLogsLocked();
}

void SingboxProcess::scrubLogsLocked() {
    for (const char* name : {"sing-box.log", "sing-box.old.log", "sing-box.stderr.log"})
        LogScrub::file(runner_.workDir() / name);
}

std::shared_ptr<SingboxLogStream> SingboxProcess::logStreamLocked() {
    // Created on first use and then kept across runs, which is what lets engineLog() still show
    // the previous run.
    if (!logStream_)
        logStream_ = std::make_shared<SingboxLogStream>(runner_.workDir() / "sing-box.log");
    return logStream_;
}

std::string SingboxProcess::singboxVersionLocked() {
    // status() asks on each call, so the binary is run once and its answer reused; nothing here
    // clears it, so a binary replaced later keeps showing the old version.
    if (singboxVersion_) return *singboxVersion_;
    auto version = runner_.readVersion(versionLimit, shutdown_.get_token());
    // Not kept when the stop cut the run short.
    if (!shutdown_.stop_requested()) singboxVersion_ = version;
    return version;
}

}  // namespace nimbra::daemon
