// fake-sing-box: a stand-in for the sing-box tunnel engine, speaking its command line:
//   fake-sing-box version
//   fake-sing-box check -c FILE [-D DIR]
//   fake-sing-box run -c FILE -D DIR [--disable-color]
// "run" prints log lines in the engine's format, reloads on SIGHUP and ends on SIGTERM.
//
// Each "mixed" or "http" inbound with "listen" 127.0.0.1, ::1 or localhost and a "listen_port"
// is a real HTTP proxy (absolute-form requests and CONNECT). With "users" [{"username",
// "password"}, ...] it asks for Basic proxy authentication (407), without them for none. A
// request leaves through the outbound the "route" picks ("inbound", "domain", "domain_suffix"
// and "ip_cidr" rules, "route" and "reject" actions, else "final"; hosts are matched as the
// client wrote them, so "domain_suffix": ["127.0.0.1"] matches that literal) and reaches only
// loopback destinations (127.0.0.0/8, ::1, localhost); any other gets 502 and a log line. A port
// that cannot be bound ends the run as the engine does (exit 1).
//
// Marker fields under the configuration's "fake_sing_box" object make it misbehave on purpose:
//   "check_error": TEXT      check fails with TEXT (exit 1)
//   "check_hang": true       check never ends
//   "check_delay": SECONDS   check takes that long before it answers
//   "exit_after": SECONDS    run exits with status 1 after a fatal line
//   "crash_after": SECONDS or [SECONDS, ...]
//                            run panics (exit 2) after that long; a list gives the delay of each
//                            run in turn, its last entry repeating
//   "ignore_sigterm": true   run keeps going on SIGTERM
//   "log_every": SECONDS     run prints a connection line on that schedule
//   "exit_at_start": true    run exits with status 1 right after starting, before any port opens
//   "open_delay": SECONDS    run opens its proxy ports that much later
// The last two also count when they sit in an outbound's "fake_sing_box" object, where a
// service-tunnel variant can carry them. An outbound's "fake_sing_box" also decides what becomes
// of requests that leave through it:
//   "action": "forward"      pass them on (the default)
//   "action": "drop"         close the connection without an answer
//   "action": "forbid"       answer 403
// Each run counts itself in DIR/fake-sing-box.runs and each SIGHUP in DIR/fake-sing-box.reloads;
// each run writes its arguments (argv[0] first) to DIR/fake-sing-box.argv and its environment to
// DIR/fake-sing-box.env, one entry a line.
// Run as root, it creates the interface a "tun" inbound with an "interface_name" describes (its
// "address" list and "mtu"), and the interface goes when the process ends.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log.hpp"
#include "Proxy.hpp"
#include "Router.hpp"

namespace {

using fakesingbox::logLine;
using nlohmann::json;

// The protocol types the engine knows; anything else fails the check as it does there.
const std::set<std::string> inboundTypes = {
    "direct",    "mixed", "http",  "socks",     "tun",         "redirect",
    "tproxy",    "vless", "vmess", "trojan",    "shadowsocks", "hysteria",
    "hysteria2", "tuic",  "naive", "shadowtls", "anytls"};
const std::set<std::string> outboundTypes = {
    "direct", "block", "dns",    "selector",    "urltest",   "socks",    "http",
    "vless",  "vmess", "trojan", "shadowsocks", "wireguard", "hysteria", "hysteria2",
    "tuic",   "ssh",   "tor",    "shadowtls",   "anytls"};

std::string optionValue(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

// Loads and checks the configuration the way the engine's decoder reports problems; empty on
// success.
std::string validate(const std::string& path, json& config) {
    std::ifstream in(path);
    if (!in) return "read config at " + path + ": open " + path + ": no such file or directory";
    std::stringstream text;
    text << in.rdbuf();
    config = json::parse(text.str(), nullptr, false);
    if (config.is_discarded() || !config.is_object())
        return "decode config at " + path + ": invalid character";
    for (const auto& [section, known, kind] :
         {std::tuple{"inbounds", &inboundTypes, "inbound"},
          std::tuple{"outbounds", &outboundTypes, "outbound"}}) {
        if (!config.contains(section)) continue;
        const json& list = config[section];
        if (!list.is_array())
            return "decode config at " + path + ": " + section + ": expected array";
        for (std::size_t i = 0; i < list.size(); ++i) {
            const json& entry = list[i];
            std::string where = std::string(section) + "[" + std::to_string(i) + "]";
            if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string())
                return "decode config at " + path + ": " + where + ": missing type";
            std::string type = entry["type"].get<std::string>();
            if (!known->count(type))
                return "decode config at " + path + ": " + where + ".type: unknown " + kind +
                       " type: " + type;
        }
    }
    return {};
}

json markers(const json& config) {
    auto it = config.find("fake_sing_box");
    return it != config.end() && it->is_object() ? *it : json::object();
}

std::optional<double> seconds(const json& marks, const char* key) {
    auto it = marks.find(key);
    if (it == marks.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Reads, raises and writes back a counter file; returns the new value.
int bump(const std::string& path) {
    int count = 0;
    std::ifstream(path) >> count;
    std::ofstream(path, std::ios::trunc) << ++count << "\n";
    return count;
}

std::optional<double> crashDelay(const json& marks, int run) {
    auto it = marks.find("crash_after");
    if (it == marks.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (!it->is_array() || it->empty()) return std::nullopt;
    const json& entry =
        (*it)[std::min<std::size_t>(static_cast<std::size_t>(run - 1), it->size() - 1)];
    return entry.is_number() ? std::optional<double>(entry.get<double>()) : std::nullopt;
}

extern "C" char** environ;

// Runs `ip` with the arguments; empty on success, else what went wrong.
std::string ip(std::vector<std::string> args) {
    const char* program = nullptr;
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) {
            program = path;
            break;
        }
    if (!program) return "ip: not found";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (int r = ::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ); r != 0)
        return std::string("ip: ") + std::strerror(r);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::string line;
    for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
    return "ip " + line + ": failed";
}

// The tun interface of the first "tun" inbound that names one, as the engine makes it: the
// descriptor stays open while the process runs, and closing it removes the interface. -1 when
// none is wanted or the process is not root; `error` tells a failure.
int createTun(const json& config, std::string& tag, std::string& error) {
    if (::geteuid() != 0 || !config.contains("inbounds")) return -1;
    for (const auto& inbound : config["inbounds"]) {
        if (inbound.value("type", "") != "tun") continue;
        auto name = inbound.find("interface_name");
        if (name == inbound.end() || !name->is_string()) continue;
        tag = inbound.value("tag", "tun");
        const std::string interface = name->get<std::string>();
        int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            error = std::string("open /dev/net/tun: ") + std::strerror(errno);
            return -1;
        }
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &request) != 0) {
            error = "create " + interface + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        std::vector<std::string> addresses;
        if (auto list = inbound.find("address"); list != inbound.end() && list->is_array())
            for (const auto& address : *list)
                if (address.is_string()) addresses.push_back(address.get<std::string>());
        for (const auto& address : addresses)
            if (error = ip({"address", "add", address, "dev", interface}); !error.empty()) break;
        const int mtu = inbound.value("mtu", 9000);
        if (error.empty())
            error = ip({"link", "set", "dev", interface, "mtu", std::to_string(mtu), "up"});
        if (!error.empty()) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

// Writes one entry a line, for tests that check how the engine was started.
void record(const std::string& path, const std::vector<std::string>& entries) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& entry : entries) out << entry << "\n";
}

// An engine-wide marker: the top-level markers, else those of any outbound (a service-tunnel
// document has no place of its own for them).
json engineMarker(const json& config, const char* key) {
    if (const json marks = markers(config); marks.contains(key)) return marks[key];
    if (auto list = config.find("outbounds"); list != config.end() && list->is_array())
        for (const auto& outbound : *list)
            if (const json marks = markers(outbound); marks.contains(key)) return marks[key];
    return nullptr;
}

int run(const std::vector<std::string>& argv) {
    using Clock = std::chrono::steady_clock;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before any proxy thread starts, so every thread inherits the mask and the signals
    // reach only the loop below.
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    const std::string dir = optionValue(args, "-D").empty() ? "." : optionValue(args, "-D");
    record(dir + "/fake-sing-box.argv", argv);
    record(dir + "/fake-sing-box.env", std::vector<std::string>(environ, [] {
               char** end = environ;
               while (*end) ++end;
               return end;
           }()));

    json config;
    if (auto error = validate(optionValue(args, "-c"), config); !error.empty()) {
        logLine("FATAL", "start service: " + error);
        return 1;
    }
    const int runNumber = bump(dir + "/fake-sing-box.runs");
    const json marks = markers(config);
    if (const json exit = engineMarker(config, "exit_at_start"); exit.is_boolean() && exit) {
        logLine("FATAL", "start service: initialize router: exit at start on purpose");
        return 1;
    }

    std::string tunTag, tunError;
    const int tun = createTun(config, tunTag, tunError);
    if (!tunError.empty()) {
        logLine("FATAL", "start service: initialize inbound/tun[" + tunTag +
                             "]: configure tun interface: " + tunError);
        return 1;
    }
    logLine("INFO", "network: updated default interface lo, index 1");

    const auto proxies = fakesingbox::proxyInbounds(config);
    fakesingbox::ProxyServer proxyServer(proxies, fakesingbox::Router(config));
    // Announces the inbounds that are proxies (or the others); a proxy is announced once open.
    auto announce = [&](bool ofProxies) {
        if (!config.contains("inbounds")) return;
        for (const auto& inbound : config["inbounds"]) {
            const std::string type = inbound["type"].get<std::string>();
            const std::string tag = inbound.value("tag", type);
            const bool proxy = std::any_of(proxies.begin(), proxies.end(),
                                           [&](const auto& p) { return p.tag == tag; });
            if (proxy == ofProxies)
                logLine("INFO", "inbound/" + type + "[" + tag + "]: inbound started");
        }
    };
    auto openProxies = [&] {
        if (auto error = proxyServer.open(); !error.empty()) {
            logLine("FATAL", "start service: " + error);
            return false;
        }
        announce(true);
        return true;
    };
    const json openDelay = engineMarker(config, "open_delay");
    announce(false);
    if (!openDelay.is_number() && !openProxies()) return 1;
    logLine("INFO", "sing-box started (0.01s)");

    const auto started = Clock::now();
    auto at = [&](std::optional<double> delay) -> std::optional<Clock::time_point> {
        if (!delay) return std::nullopt;
        return started +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*delay));
    };
    const auto exitAt = at(seconds(marks, "exit_after"));
    const auto crashAt = at(crashDelay(marks, runNumber));
    const auto logEvery = seconds(marks, "log_every");
    auto nextLog = logEvery && *logEvery > 0 ? at(logEvery) : std::nullopt;
    const bool ignoreTerm = marks.value("ignore_sigterm", false);
    auto openAt = openDelay.is_number() ? at(openDelay.get<double>()) : std::nullopt;

    for (;;) {
        auto now = Clock::now();
        if (exitAt && now >= *exitAt) {
            logLine("FATAL",
                    "start service: initialize outbound[0]: dial tcp 203.0.113.9:443: connection "
                    "refused");
            return 1;
        }
        if (crashAt && now >= *crashAt) {
            std::cout << "panic: runtime error: invalid memory address or nil pointer dereference\n"
                      << "goroutine 1 [running]:\n"
                      << std::flush;
            return 2;
        }
        if (openAt && now >= *openAt) {
            if (!openProxies()) return 1;
            openAt.reset();
        }
        if (nextLog && now >= *nextLog) {
            logLine("INFO", "outbound/direct[direct]: outbound connection to example.com:443");
            *nextLog += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(*logEvery));
        }
        std::optional<Clock::time_point> wake;
        for (const auto& when : {exitAt, crashAt, nextLog, openAt})
            if (when && (!wake || *when < *wake)) wake = *when;
        int signal = 0;
        if (wake) {
            auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - Clock::now()).count();
            if (left < 0) left = 0;
            timespec timeout{static_cast<time_t>(left / 1000000000),
                             static_cast<long>(left % 1000000000)};
            signal = sigtimedwait(&signals, nullptr, &timeout);
            if (signal < 0) continue;
        } else if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        if (signal == SIGHUP) {
            bump(dir + "/fake-sing-box.reloads");
            logLine("INFO", "router: reload requested");
            logLine("INFO", "sing-box started (0.01s)");
            continue;
        }
        if (signal == SIGTERM && ignoreTerm) {
            logLine("WARN", "sing-box ignores SIGTERM");
            continue;
        }
        logLine("INFO", "sing-box closing");
        if (tun >= 0) ::close(tun);
        return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << "Usage:\n  sing-box [command]\n";
        return 1;
    }
    const std::string& command = args[0];
    if (command == "version") {
        std::cout << "sing-box version 1.11.0-fake\n\nEnvironment: go1.22.0 linux/amd64\n";
        return 0;
    }
    if (command == "check") {
        json config;
        if (auto error = validate(optionValue(args, "-c"), config); !error.empty()) {
            std::cout << "FATAL[0000] " << error << "\n";
            return 1;
        }
        const json marks = markers(config);
        if (marks.value("check_hang", false)) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (auto it = marks.find("check_delay"); it != marks.end() && it->is_number()) {
            std::this_thread::sleep_for(std::chrono::duration<double>(it->get<double>()));
        }
        if (auto it = marks.find("check_error"); it != marks.end() && it->is_string()) {
            std::cout << "FATAL[0000] " << it->get<std::string>() << "\n";
            return 1;
        }
        return 0;
    }
    if (command == "run") {
        const int status = run(std::vector<std::string>(argv, argv + argc));
        // Proxy connections may still run on their threads: end without tearing down what
        // they use.
        std::cout.flush();
        std::_Exit(status);
    }
    std::cerr << "Error: unknown command \"" << command << "\" for \"sing-box\"\n";
    return 1;
}
