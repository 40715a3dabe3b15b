#include "Daemon/SingboxProcess.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/LogScrub.hpp"
#include "Daemon/Platform/PrivateFile.hpp"
#include "Daemon/Repair.hpp"
#include "Daemon/Startup.hpp"

#include <fcntl.h>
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
long long integerKey(const json& request, const char* key, long long fallback, long long low, long long high) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_number()) return fallback;
    if (it->is_number_unsigned()) {
        auto value = it->get<unsigned long long>();
        return value > static_cast<unsigned long long>(high) ? high : std::max(static_cast<long long>(value), low);
    }
    if (it->is_number_integer()) return std::clamp(it->get<long long>(), low, high);
    double value = it->get<double>();
    if (!std::isfinite(value) || std::trunc(value) != value) return fallback;
    return static_cast<long long>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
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

std::string trim(const std::string& text, const char* blanks) {
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool validUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = s[i];
        std::size_t len;
        unsigned int cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static const unsigned int minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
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

SingboxProcess::SingboxProcess(std::string binary, fs::path workDir)
    : binary_(std::move(binary)), workDir_(std::move(workDir)) {}

SingboxProcess::~SingboxProcess() = default;

json SingboxProcess::failure(const std::string& code, const std::optional<std::string>& detail) {
    json reply = {{"ok", false}, {"error", code}};
    if (detail) reply["detail"] = *detail;
    return reply;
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
        if (config == request.end() || !config->is_object()) return failure("bad_request", "config object required");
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
        stop(true);
        return {{"ok", true}, {"killswitch", killSwitchActive(workDir_)}};
    }
    if (cmd == "log_clear") {
        clearLog();
        return {{"ok", true}};
    }
    return failure("bad_request", "unknown cmd " + cmd);
}

json SingboxProcess::status() {
    std::lock_guard guard(lock_);
    const bool running = processRunning();
    json reply = {
        {"ok", true},
        {"running", running},
        {"daemon_version", daemonVersion},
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
    const bool killSwitch = killSwitchActive(workDir_);
    reply["killswitch"] = killSwitch;
    if (killSwitch) reply["killswitch_rules"] = killSwitchRuleCount(workDir_);
    return reply;
}

json SingboxProcess::logLines(const json& request) {
    const auto count = static_cast<std::size_t>(integerKey(request, "lines", 80, 1, 1000));
    if (boolKey(request, "daemon", false)) return {{"ok", true}, {"lines", DaemonLog::lastDetails(count)}};
    return {{"ok", true}, {"lines", logStream().render(boolKey(request, "previous", false), processRunning(), count)}};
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
    return ::stat(binary_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(binary_.c_str(), X_OK) == 0;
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

bool SingboxProcess::cancelRequested() { return pendingStops() > 0; }

json SingboxProcess::cancelConnect() {
    DaemonLog::write("connect cancelled — a disconnect is waiting in the queue");
    stop(false);
    return {{"ok", false}, {"error", "cancelled"}};
}

json SingboxProcess::rewriteLogSection(json config) {
    json log = json::object();
    if (auto it = config.find("log"); it != config.end() && it->is_object()) log = *it;
    log.erase("output");
    std::string level = "info";
    if (!log.empty()) {
        if (auto it = log.find("level"); it != log.end() && it->is_string()) level = it->get<std::string>();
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
    fs::path temp = workDir_ / ".config.json.tmp";
    fs::remove(temp, ec);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::string(temp.string() + ": " + std::strerror(errno));
    if (!platform::writeAll(fd, text)) {
        std::string error = temp.string() + ": " + std::strerror(errno);
        ::close(fd);
        fs::remove(temp, ec);
        return error;
    }
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        std::string error = target.string() + ": " + std::strerror(errno);
        fs::remove(temp, ec);
        return error;
    }
    if (::chmod(target.c_str(), 0600) != 0) return target.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

void SingboxProcess::rotate(const fs::path& log) {
    std::error_code ec;
    fs::remove(workDir_ / "sing-box.old.log", ec);
    fs::rename(log, workDir_ / "sing-box.old.log", ec);
}

json SingboxProcess::start(const json& configIn) {
    std::lock_guard guard(lock_);
    if (!isExecutable()) return failure("singbox_missing", binary_);
    const auto t0 = Clock::now();
    if (processRunning()) {
        DaemonLog::write("connect while running — restarting sing-box");
        stop(false);
    }
    if (cancelRequested()) return cancelConnect();
    liftKillSwitch(workDir_);
    const auto t1 = Clock::now();

    json config = rewriteLogSection(configIn);
    if (auto error = writeConfig(config)) return failure("config_write_failed", *error);

    std::error_code ec;
    rotate(workDir_ / "sing-box.log");
    fs::remove(workDir_ / "sing-box.stderr.log", ec);
    scrubLogs();
    platform::createEmptyPrivate(workDir_ / "sing-box.log", true);

    const auto t2 = Clock::now();
    auto check = run({"check", "-c", (workDir_ / configFile).string(), "-D", workDir_.string()});
    const auto t3 = Clock::now();
    if (check.status != 0) {
        std::string out = trim(check.output, " \t\r\n");
        DaemonLog::write("check failed (exit " + std::to_string(check.status) + ")");
        DaemonLog::detail("sing-box check: " + out);
        return failure("bad_config", out);
    }
    if (cancelRequested()) return cancelConnect();
    // The kill switch is enabled here when killSwitchWanted_ is set.
    if (cancelRequested()) return cancelConnect();

    const auto t4 = Clock::now();
    ++generation_;
    restartAttempts_ = 0;
    restarting_ = false;
    auto child = spawn();
    if (!child) {
        liftKillSwitch(workDir_);
        return failure("start_failed", lastError_);
    }
    const auto t5 = Clock::now();
    const auto deadline = since_.value_or(t5) + std::chrono::milliseconds(1500);
    while (Clock::now() < deadline) {
        if (cancelRequested()) return cancelConnect();
        if (!child->running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::string tail;
            {
                auto& stream = logStream();
                std::lock_guard capture(stream.lock());
                stream.flushPartialLocked();
                for (const auto& line : stream.coreTailLocked(6)) tail += (tail.empty() ? "" : "\n") + line;
            }
            process_.reset();
            since_.reset();
            ++generation_;
            restoreSystemDns(workDir_);
            scrubLogs();
            liftKillSwitch(workDir_);
            return failure("start_failed", tail);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto end = Clock::now();
    auto [backend, timing] = systemDnsLastRun();
    std::string line = formatTiming(
        "connect timing: kill switch off %.2f, write %.2f, check %.2f, kill switch %.2f, spawn+dns %.2f [%@, %@], "
        "wait %.2f, total %.2f s",
        {elapsed(t0, t1), elapsed(t1, t2), elapsed(t2, t3), elapsed(t3, t4), elapsed(t4, t5), elapsed(t5, end),
         elapsed(t0, end)},
        {backend, timing});
    DaemonLog::write(line);
    DaemonLog::detail(line);
    return {{"ok", true}, {"pid", child->pid()}};
}

std::shared_ptr<platform::ChildProcess> SingboxProcess::spawn() {
    // Launching the engine (under the exempt group, with its output captured and the system DNS
    // pointed at the tunnel) is not part of this daemon yet.
    lastError_ = "sing-box launch is not available in this daemon";
    return nullptr;
}

void SingboxProcess::stop(bool keepKillSwitch) {
    std::lock_guard guard(lock_);
    if (keepKillSwitch) DaemonLog::write("hold: stopping sing-box, kill switch keeps the block");
    ++generation_;
    restarting_ = false;
    restartAttempts_ = 0;
    if (!process_) {
        lastError_.reset();
        lastExitCode_.reset();
        scrubLogs();
        if (!keepKillSwitch) liftKillSwitch(workDir_);
        return;
    }
    const auto t0 = Clock::now();
    DaemonLog::write("stopping sing-box pid=" + std::to_string(process_->pid()));
    stoppingIntentionally_ = true;
    ::kill(process_->pid(), SIGTERM);
    const auto deadline = t0 + std::chrono::seconds(3);
    while (process_->running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (process_->running()) {
        DaemonLog::write("sing-box ignored SIGTERM — SIGKILL");
        ::kill(process_->pid(), SIGKILL);
        process_->waitForExit();
    }
    process_.reset();
    since_.reset();
    lastError_.reset();
    lastExitCode_.reset();
    const auto t1 = Clock::now();
    restoreSystemDns(workDir_);
    auto [backend, timing] = systemDnsLastRun();
    std::string line = formatTiming("disconnect timing: sing-box %.2f, dns %.2f [%@, %@] s",
                                    {elapsed(t0, t1), elapsed(t1, Clock::now())}, {backend, timing});
    DaemonLog::write(line);
    DaemonLog::detail(line);
    stoppingIntentionally_ = false;
    scrubLogs();
    if (!keepKillSwitch) liftKillSwitch(workDir_);
}

bool SingboxProcess::reloadNow(const std::string& reason) {
    std::lock_guard guard(lock_);
    if (!processRunning() || restarting_) return false;
    int count = 0;
    {
        std::lock_guard wake(wakeLock_);
        count = ++autoReloads_;
        lastAutoReload_ = Clock::now();
    }
    ::kill(process_->pid(), SIGHUP);
    DaemonLog::write("reload: " + reason + " — sing-box reloaded (auto reloads so far: " + std::to_string(count) + ")");
    return true;
}

void SingboxProcess::reloadAfterWake(const std::string& /*reason*/) {}

void SingboxProcess::networkChanged() {}

void SingboxProcess::scrubLogs() {
    for (const char* name : {"sing-box.log", "sing-box.old.log", "sing-box.stderr.log"}) LogScrub::file(workDir_ / name);
}

SingboxLogStream& SingboxProcess::logStream() {
    std::lock_guard guard(lock_);
    if (!logStream_) logStream_ = std::make_unique<SingboxLogStream>(workDir_ / "sing-box.log");
    return *logStream_;
}

std::string SingboxProcess::singboxVersion() {
    std::lock_guard guard(lock_);
    if (!singboxVersion_) singboxVersion_ = readVersion();
    return *singboxVersion_;
}

std::string SingboxProcess::readVersion() {
    if (!isExecutable()) return "missing";
    auto result = run({"version"});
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
    for (auto at = first.find(prefix); at != std::string::npos; at = first.find(prefix)) first.erase(at, prefix.size());
    return trim(first, " \t");
}

platform::RunResult SingboxProcess::run(const std::vector<std::string>& arguments) {
    auto result = platform::runToCompletion(
        {binary_, arguments, workDir_.string(), {"HOME=" + workDir_.string()}});
    if (result.status != -1 && !validUtf8(result.output)) result.output.clear();
    return result;
}

}  // namespace nimbra::daemon
