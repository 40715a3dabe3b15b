#include "Daemon/SingboxProcess.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/KillSwitch.hpp"
#include "Daemon/LogScrub.hpp"
#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/PrivateFile.hpp"
#include "Daemon/Repair.hpp"
#include "Daemon/ScopeGuard.hpp"
#include "Daemon/Startup.hpp"
#include "Daemon/SystemDNS.hpp"
#include "Daemon/Utf8.hpp"
#include "Shared/Text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace nimbra::daemon {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Request keys count only with the expected JSON type; anything else takes the default.
std::string textKey(const json& request, const char* key, const std::string& fallback) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool boolKey(const json& request, const char* key, bool fallback) {
    auto it = request.find(key);
    return it != request.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// An integral JSON number, clamped into [low, high]; fallback for anything else.
long long integerKey(const json& request, const char* key, long long fallback, long long low,
                     long long high) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_number()) return fallback;
    if (it->is_number_unsigned()) {
        auto value = it->get<unsigned long long>();
        return value > static_cast<unsigned long long>(high)
                   ? high
                   : std::max(static_cast<long long>(value), low);
    }
    if (it->is_number_integer()) return std::clamp(it->get<long long>(), low, high);
    double value = it->get<double>();
    if (!std::isfinite(value) || std::trunc(value) != value) return fallback;
    return static_cast<long long>(
        std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

std::vector<std::string> textListKey(const json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

double seconds(SingboxProcess::Clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

double elapsed(SingboxProcess::Clock::time_point from, SingboxProcess::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Fills the "%.2f" and "%@" placeholders of one of the timing lines written here, in order.
std::string formatTiming(const char* format, std::initializer_list<double> values,
                         std::initializer_list<std::string> texts) {
    std::string out;
    auto value = values.begin();
    auto text = texts.begin();
    for (const char* p = format; *p; ++p) {
        if (std::strncmp(p, "%.2f", 4) == 0 && value != values.end()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f", *value++);
            out += buf;
            p += 3;
        } else if (std::strncmp(p, "%@", 2) == 0 && text != texts.end()) {
            out += *text++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

SingboxProcess::Options SingboxProcess::defaultOptions() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return {.clock = daemon::Clock::system(),
            .execAsGidProgram = ec ? std::string() : self.string(),
            .killSwitch = nullptr};
}

SingboxProcess::SingboxProcess(std::string binary, fs::path workDir)
    : SingboxProcess(std::move(binary), std::move(workDir), defaultOptions()) {}

SingboxProcess::SingboxProcess(std::string binary, fs::path workDir, Options options)
    : binary_(std::move(binary)),
      workDir_(std::move(workDir)),
      clock_(options.clock ? options.clock : daemon::Clock::system()),
      execAsGidProgram_(std::move(options.execAsGidProgram)),
      killSwitch_(options.killSwitch
                      ? std::move(options.killSwitch)
                      : std::make_shared<KillSwitch>(KillSwitch::Options{.workDir = workDir_})),
      restartQueue_("eu.nimbra-vpn.mac.daemon.restart", clock_) {}

SingboxProcess::~SingboxProcess() = default;

json SingboxProcess::failure(protocol::Failure code, const std::optional<std::string>& detail) {
    return protocol::failureReply(code, detail);
}

void SingboxProcess::interrupt(const json& request) {
    if (textKey(request, "cmd", "") != "disconnect") return;
    std::lock_guard guard(pendingLock_);
    ++pendingStops_;
}

json SingboxProcess::handle(const json& request) {
    std::lock_guard guard(lock_);
    const std::string cmd = textKey(request, "cmd", "");
    if (cmd == "ping") return {{"ok", true}, {"pong", true}};
    if (cmd == "status") return status();
    if (cmd == "connect") {
        auto config = request.find("config");
        if (config == request.end() || !config->is_object())
            return failure(protocol::Failure::badRequest, "config object required");
        controlHosts_ = textListKey(request, "control_hosts");
        killSwitchWanted_ = boolKey(request, "kill_switch", false);
        return start(*config);
    }
    if (cmd == "disconnect") {
        stop(false);
        std::lock_guard pending(pendingLock_);
        pendingStops_ = std::max(0, pendingStops_ - 1);
        return {{"ok", true}};
    }
    if (cmd == "log") return logLines(request);
    if (cmd == "reload") return {{"ok", reloadNow(textKey(request, "reason", "app request"))}};
    if (cmd == "hold") {
        DaemonLog::write("hold: stopping sing-box, kill switch keeps the block");
        stop(true);
        return {{"ok", true}, {"killswitch", killSwitch_->isEnabled()}};
    }
    if (cmd == "log_clear") {
        clearLog();
        return {{"ok", true}};
    }
    return failure(protocol::Failure::badRequest, "unknown cmd " + cmd);
}

json SingboxProcess::status() {
    std::lock_guard guard(lock_);
    const bool running = processRunning();
    json reply = {
        {"ok", true},
        {"running", running},
        {"daemon_version", protocol::daemonVersion},
        {"protocol", 1},
        {"singbox_version", singboxVersion()},
        {"singbox_present", isExecutable()},
    };
    if (running) {
        reply["pid"] = process_->pid();
        if (since_) reply["since"] = seconds(*since_);
    }
    if (lastError_) reply["last_error"] = *lastError_;
    if (lastExitCode_) reply["last_exit_code"] = *lastExitCode_;
    if (restarting_) {
        reply["restarting"] = true;
        reply["restart_attempt"] = restartAttempts_;
    }
    {
        std::lock_guard wake(wakeLock_);
        reply["wake_resets"] = wakeResets_;
        if (lastWakeReset_) reply["last_wake_reset"] = seconds(*lastWakeReset_);
        reply["auto_reloads"] = autoReloads_;
        if (lastAutoReload_) reply["last_auto_reload"] = seconds(*lastAutoReload_);
    }
    const bool killSwitch = killSwitch_->isEnabled();
    reply["killswitch"] = killSwitch;
    if (killSwitch) reply["killswitch_rules"] = killSwitch_->ruleCount();
    return reply;
}

json SingboxProcess::logLines(const json& request) {
    const auto count = static_cast<std::size_t>(integerKey(request, "lines", 80, 1, 1000));
    if (boolKey(request, "daemon", false))
        return {{"ok", true}, {"lines", DaemonLog::lastDetails(count)}};
    return {{"ok", true},
            {"lines",
             logStream().render(boolKey(request, "previous", false), processRunning(), count)}};
}

void SingboxProcess::clearLog() {
    logStream().clear();
    std::error_code ec;
    platform::createEmptyPrivate(workDir_ / "sing-box.log", true);
    fs::remove(workDir_ / "sing-box.old.log", ec);
    lastError_.reset();
    lastExitCode_.reset();
}

bool SingboxProcess::isExecutable() const {
    struct stat st {};
    return ::stat(binary_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(binary_.c_str(), X_OK) == 0;
}

bool SingboxProcess::processRunning() {
    std::lock_guard guard(lock_);
    return process_ && process_->running();
}

bool SingboxProcess::hasProcess() {
    std::lock_guard guard(lock_);
    return process_ != nullptr;
}

int SingboxProcess::pendingStops() {
    std::lock_guard guard(pendingLock_);
    return pendingStops_;
}

bool SingboxProcess::cancelRequested() {
    return pendingStops() > 0;
}

json SingboxProcess::cancelConnect() {
    DaemonLog::write("connect cancelled — a disconnect is waiting in the queue");
    stop(false);
    return failure(protocol::Failure::cancelled);
}

json SingboxProcess::rewriteLogSection(json config) {
    json log = json::object();
    if (auto it = config.find("log"); it != config.end() && it->is_object()) log = *it;
    log.erase("output");
    std::string level = "info";
    if (!log.empty()) {
        if (auto it = log.find("level"); it != log.end() && it->is_string())
            level = it->get<std::string>();
    }
    std::transform(level.begin(), level.end(), level.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    verboseCoreLog_ = level == "trace" || level == "debug" || level == "info";
    auto disabled = log.find("disabled");
    bool isDisabled = disabled != log.end() && disabled->is_boolean() && disabled->get<bool>();
    if (!isDisabled && !verboseCoreLog_) log["level"] = "info";
    log["timestamp"] = true;
    config["log"] = log;
    return config;
}

std::optional<std::string> SingboxProcess::writeConfig(const json& config) {
    std::error_code ec;
    fs::create_directories(workDir_, ec);
    if (ec) return ec.message();
    ::chmod(workDir_.c_str(), 0755);
    std::string text;
    try {
        text = config.dump(2) + "\n";  // object keys come out sorted
    } catch (const json::exception& error) {
        return std::string(error.what());
    }
    // The configuration carries the tunnel's keys: the file is private from its creation.
    fs::path target = workDir_ / configFile;
    if (auto error = platform::writeFileAtomically(
            target, text, {.mode = 0600, .durability = platform::Durability::crashSafeOnly})) {
        return target.string() + ": " + error.message();
    }
    return std::nullopt;
}

void SingboxProcess::rotate(const fs::path& log) {
    std::error_code ec;
    fs::remove(workDir_ / "sing-box.old.log", ec);
    fs::rename(log, workDir_ / "sing-box.old.log", ec);
}

json SingboxProcess::start(const json& configIn) {
    std::lock_guard guard(lock_);
    if (!isExecutable()) return failure(protocol::Failure::singboxMissing, binary_);
    // A connect that also wants the kill switch keeps the old block until the new table
    // replaces it in one transaction; a connect that fails still ends with no block.
    bool connected = false;
    ScopeGuard liftUnlessConnected([&] {
        if (!connected) killSwitch_->disable();
    });
    const auto t0 = Clock::now();
    if (processRunning()) {
        DaemonLog::write("connect while running — restarting sing-box");
        stop(killSwitchWanted_);
    }
    if (cancelRequested()) return cancelConnect();
    if (!killSwitchWanted_) killSwitch_->disable();
    const auto t1 = Clock::now();

    json config = rewriteLogSection(configIn);
    if (auto error = writeConfig(config))
        return failure(protocol::Failure::configWriteFailed, *error);

    std::error_code ec;
    rotate(workDir_ / "sing-box.log");
    fs::remove(workDir_ / "sing-box.stderr.log", ec);
    scrubLogs();
    platform::createEmptyPrivate(workDir_ / "sing-box.log", true);

    const auto t2 = Clock::now();
    auto check =
        run({"check", "-c", (workDir_ / configFile).string(), "-D", workDir_.string()}, checkLimit);
    const auto t3 = Clock::now();
    if (check.timedOut) {
        DaemonLog::write("check failed (timeout after " + std::to_string(checkLimit.count()) +
                         " s — killed)");
        return failure(protocol::Failure::badConfig, "timeout");
    }
    if (check.status != 0) {
        std::string out(nimbra::text::trim(check.output, " \t\r\n"));
        DaemonLog::write("check failed (exit " + std::to_string(check.status) + ")");
        DaemonLog::detail("sing-box check: " + out);
        return failure(protocol::Failure::badConfig, out);
    }
    if (cancelRequested()) return cancelConnect();
    if (killSwitchWanted_) {
        if (auto refused = enableKillSwitch(config); !refused.is_null()) return refused;
    }
    if (cancelRequested()) return cancelConnect();

    const auto t4 = Clock::now();
    ++generation_;
    restartAttempts_ = 0;
    restarting_ = false;
    auto child = spawn();
    if (!child) {
        killSwitch_->disable();
        return failure(protocol::Failure::startFailed, lastError_);
    }
    const auto t5 = Clock::now();
    const auto deadline = since_.value_or(t5) + std::chrono::milliseconds(1500);
    while (Clock::now() < deadline) {
        if (cancelRequested()) return cancelConnect();
        if (!child->running()) return endedDuringStartup();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Even when the DNS change used up the whole wait, an engine that is gone is never "ok".
    if (!child->running()) return endedDuringStartup();
    const auto end = Clock::now();
    auto [backend, timing] = systemDnsLastRun();
    std::string line = formatTiming(
        "connect timing: kill switch off %.2f, write %.2f, check %.2f, kill switch %.2f, spawn+dns "
        "%.2f [%@, %@], "
        "wait %.2f, total %.2f s",
        {elapsed(t0, t1), elapsed(t1, t2), elapsed(t2, t3), elapsed(t3, t4), elapsed(t4, t5),
         elapsed(t5, end), elapsed(t0, end)},
        {backend, timing});
    DaemonLog::write(line);
    DaemonLog::detail(line);
    connected = true;
    return {{"ok", true}, {"pid", child->pid()}};
}

json SingboxProcess::enableKillSwitch(const json& config) {
    bool splitDirect = false;
    if (auto outbounds = config.find("outbounds");
        outbounds != config.end() && outbounds->is_array()) {
        bool allObjects = std::all_of(outbounds->begin(), outbounds->end(),
                                      [](const json& o) { return o.is_object(); });
        splitDirect =
            allObjects && std::any_of(outbounds->begin(), outbounds->end(), [](const json& o) {
                auto tag = o.find("tag");
                return tag != o.end() && tag->is_string() &&
                       tag->get<std::string>() == protocol::splitDirectTag;
            });
    }
    const auto result = killSwitch_->enable(config, controlHosts_, splitDirect);
    if (result.error == KillSwitch::Result::Error::noServerAddresses) {
        DaemonLog::write("kill switch: no server address resolves — refusing to connect");
        return failure(protocol::Failure::killSwitchNoServers);
    }
    if (!result.ok()) {
        DaemonLog::write("kill switch: nft failed");
        DaemonLog::detail("nft: " + result.reason);
        return failure(protocol::Failure::killSwitchFailed, result.reason);
    }
    return nullptr;
}

// The current run's last core lines, joined with line feeds.
std::string SingboxProcess::coreTail() {
    auto stream = sharedLogStream();
    std::lock_guard capture(stream->lock());
    std::string tail;
    for (const auto& line : stream->coreTailLocked(6)) tail += (tail.empty() ? "" : "\n") + line;
    return tail;
}

json SingboxProcess::endedDuringStartup() {
    // The termination handler passes the rest of the engine's output to the capture meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        auto stream = sharedLogStream();
        std::lock_guard capture(stream->lock());
        stream->flushPartialLocked();
    }
    std::string tail = coreTail();
    process_.reset();
    since_.reset();
    ++generation_;
    restoreSystemDns(workDir_);
    scrubLogs();
    killSwitch_->disable();
    return failure(protocol::Failure::startFailed, tail);
}

namespace {

// Feeds the engine's output to the capture and reports its end: the child's pipe and termination
// handler in one thread, which never takes the supervisor's lock before the capture's is released.
void watchChild(std::shared_ptr<platform::ChildProcess> child,
                std::shared_ptr<SingboxLogStream> stream,
                std::weak_ptr<SingboxProcess> supervisor) {
    const int fd = child->takeOutput();
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {child->exitDescriptor(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                stream->ingest(std::string_view(buf, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // end of output
        }
        if (fds[1].revents != 0) break;  // ended; what is left in the pipe is read below
    }
    // Something the engine started may still hold the pipe: take what is there, never wait for
    // more.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        stream->ingest(std::string_view(buf, static_cast<std::size_t>(n)));
    ::close(fd);
    child->waitForExit();
    {
        std::lock_guard capture(stream->lock());
        stream->flushPartialLocked();
    }
    if (auto self = supervisor.lock()) self->processExited(child);
}

}  // namespace

std::shared_ptr<platform::ChildProcess> SingboxProcess::spawn() {
    std::lock_guard guard(lock_);
    std::vector<std::string> arguments = {
        "run", "-c", (workDir_ / configFile).string(), "-D", workDir_.string(), "--disable-color"};
    platform::LaunchSpec spec{
        binary_,
        arguments,
        workDir_.string(),
        {"HOME=" + workDir_.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "TZ=UTC"}};
    if (::getuid() == 0 && !execAsGidProgram_.empty()) {
        spec.executable = execAsGidProgram_;
        spec.arguments = {"--exec-as-gid", std::to_string(engineGroupId), binary_};
        spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    }
    auto stream = sharedLogStream();
    stream->rotate(verboseCoreLog_);

    std::string error;
    auto child = platform::ChildProcess::launch(spec, error);
    if (!child) {
        lastError_ = error;
        return nullptr;
    }
    // The handler's report waits for lock_, which is held until the fields below are set.
    std::thread(watchChild, child, stream, weak_from_this()).detach();

    process_ = child;
    since_ = Clock::now();
    lastError_.reset();
    lastExitCode_.reset();
    std::string hosts;
    for (const auto& host : controlHosts_) hosts += (hosts.empty() ? "" : ", ") + host;
    DaemonLog::write("sing-box started pid=" + std::to_string(child->pid()) +
                     ", control hosts: " + std::to_string(controlHosts_.size()));
    DaemonLog::detail("control_hosts: " + hosts);
    SystemDNS::apply(workDir_, [this] { return pendingStops() > 0; });
    return child;
}

void SingboxProcess::stop(bool keepKillSwitch) {
    std::lock_guard guard(lock_);
    ++generation_;
    restarting_ = false;
    restartAttempts_ = 0;
    if (!process_) {
        lastError_.reset();
        lastExitCode_.reset();
        scrubLogs();
        if (!keepKillSwitch) killSwitch_->disable();
        return;
    }
    const auto t0 = Clock::now();
    DaemonLog::write("stopping sing-box pid=" + std::to_string(process_->pid()));
    stoppingIntentionally_ = true;
    process_->signal(SIGTERM);
    if (!process_->waitForExit(std::chrono::seconds(3))) {
        DaemonLog::write("sing-box ignored SIGTERM — SIGKILL");
        process_->signal(SIGKILL);
        process_->waitForExit();
    }
    process_.reset();
    since_.reset();
    lastError_.reset();
    lastExitCode_.reset();
    const auto t1 = Clock::now();
    restoreSystemDns(workDir_);
    auto [backend, timing] = systemDnsLastRun();
    std::string line =
        formatTiming("disconnect timing: sing-box %.2f, dns %.2f [%@, %@] s",
                     {elapsed(t0, t1), elapsed(t1, Clock::now())}, {backend, timing});
    DaemonLog::write(line);
    DaemonLog::detail(line);
    stoppingIntentionally_ = false;
    scrubLogs();
    if (!keepKillSwitch) killSwitch_->disable();
}

bool SingboxProcess::reloadNow(const std::string& reason) {
    std::lock_guard guard(lock_);
    if (!processRunning() || restarting_) return false;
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
    std::shared_ptr<platform::ChildProcess> child;
    {
        std::lock_guard guard(lock_);
        if (!processRunning() || restarting_) return;
        child = process_;
    }
    int count = 0;
    bool log = false;
    {
        std::lock_guard wake(wakeLock_);
        const auto now = clock_->wallNow();
        // One wake is often reported twice (logind and the clock check): one reload.
        if (lastWakeReset_ && now - *lastWakeReset_ < std::chrono::seconds(30)) return;
        count = ++wakeResets_;
        lastWakeReset_ = now;
        if (!lastWakeLog_ || now - *lastWakeLog_ > std::chrono::seconds(600)) {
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
    if (!processRunning() || restarting_ || pendingStops() > 0) return;
    auto result = SystemDNS::reapply(workDir_);
    if (!result) {
        DaemonLog::detail("network: changed, dns not managed (no backup)");
        return;
    }
    const std::string total = std::to_string(result->total);
    DaemonLog::detail(
        "network: changed, dns re-applied to " + std::to_string(result->reapplied) + " of " +
        total + " service(s), on tunnel: " + std::to_string(result->onTunnel) + " of " + total);
}

void SingboxProcess::processExited(const std::shared_ptr<platform::ChildProcess>& child) {
    std::lock_guard guard(lock_);
    const int status = child->terminationStatus().value_or(-1);
    const int reason =
        static_cast<int>(child->terminationReason().value_or(platform::ChildProcess::Reason::exit));
    DaemonLog::write("sing-box exited: status=" + std::to_string(status) +
                     " reason=" + std::to_string(reason));
    if (child != process_ || stoppingIntentionally_) return;

    std::string tail = coreTail();
    if (!tail.empty()) DaemonLog::detail("sing-box exited: " + tail);
    if (since_ && Clock::now() - *since_ > std::chrono::seconds(60)) restartAttempts_ = 0;
    process_.reset();
    since_.reset();
    lastExitCode_ = status;
    lastError_ = tail.empty() ? "exit " + std::to_string(status) : tail;
    restoreSystemDns(workDir_);
    scrubLogs();

    constexpr int maxRestarts = static_cast<int>(std::size(restartDelays));
    if (restartAttempts_ >= maxRestarts) {
        restarting_ = false;
        std::string line =
            "sing-box died " + std::to_string(restartAttempts_ + 1) + " times in a row — giving up";
        if (killSwitch_->isEnabled())
            line += "; kill switch keeps the block until disconnect/connect";
        DaemonLog::write(line);
        return;
    }
    const double delay = restartDelays[restartAttempts_];
    const int attempt = ++restartAttempts_;
    restarting_ = true;
    char delayText[16];
    std::snprintf(delayText, sizeof delayText, "%.1f", delay);
    DaemonLog::write("sing-box died — restart " + std::to_string(attempt) + "/" +
                     std::to_string(maxRestarts) + " in " + delayText + "s");
    const long scheduled = generation_;
    restartQueue_.postAfter(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
        [weak = weak_from_this(), scheduled, attempt] {
            if (auto self = weak.lock()) self->restartAfterCrash(scheduled, attempt);
        });
}

void SingboxProcess::restartAfterCrash(long scheduled, int attempt) {
    std::lock_guard guard(lock_);
    if (scheduled != generation_ || process_) return;
    auto child = spawn();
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
    for (const char* name : {"sing-box.log", "sing-box.old.log", "sing-box.stderr.log"})
        LogScrub::file(workDir_ / name);
}

SingboxLogStream& SingboxProcess::logStream() {
    return *sharedLogStream();
}

std::shared_ptr<SingboxLogStream> SingboxProcess::sharedLogStream() {
    std::lock_guard guard(lock_);
    if (!logStream_) logStream_ = std::make_shared<SingboxLogStream>(workDir_ / "sing-box.log");
    return logStream_;
}

std::string SingboxProcess::singboxVersion() {
    std::lock_guard guard(lock_);
    if (!singboxVersion_) singboxVersion_ = readVersion();
    return *singboxVersion_;
}

std::string SingboxProcess::readVersion() {
    if (!isExecutable()) return "missing";
    auto result = run({"version"}, versionLimit);
    if (result.timedOut) {
        DaemonLog::write("sing-box version did not end within " +
                         std::to_string(versionLimit.count()) + " s — killed");
        return "timeout";
    }
    std::string first;
    std::size_t pos = 0;
    while (pos <= result.output.size()) {
        auto end = result.output.find('\n', pos);
        if (end == std::string::npos) end = result.output.size();
        std::string line = result.output.substr(pos, end - pos);
        if (!line.empty()) {
            first = line;
            break;
        }
        pos = end + 1;
    }
    const std::string prefix = "sing-box version ";
    for (auto at = first.find(prefix); at != std::string::npos; at = first.find(prefix))
        first.erase(at, prefix.size());
    return std::string(nimbra::text::trim(first, " \t"));
}

platform::RunResult SingboxProcess::run(const std::vector<std::string>& arguments,
                                        std::optional<std::chrono::milliseconds> limit) {
    auto result = platform::runToCompletion(
        {binary_, arguments, workDir_.string(), {"HOME=" + workDir_.string()}}, limit);
    if (result.status != -1 && !isUtf8(result.output)) result.output.clear();
    return result;
}

}  // namespace nimbra::daemon
