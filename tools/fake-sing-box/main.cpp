// fake-sing-box: a stand-in for the sing-box tunnel engine, speaking its command line:
//   fake-sing-box version
//   fake-sing-box check -c FILE [-D DIR]
//   fake-sing-box run -c FILE -D DIR [--disable-color]
// "run" prints log lines in the engine's format, reloads on SIGHUP and ends on SIGTERM.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const std::set<std::string> inboundTypes = {"direct", "mixed", "http", "socks", "tun", "redirect", "tproxy"};
const std::set<std::string> outboundTypes = {"direct", "block", "dns", "selector", "urltest", "socks", "http",
                                             "vless", "vmess", "trojan", "shadowsocks", "wireguard", "hysteria2"};

// "+0000 2025-03-01 08:05:09 LEVEL message", the engine's line form with timestamps on.
void logLine(const char* level, const std::string& message) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::cout << "+0000 " << stamp << " " << level << " " << message << std::endl;
}

std::string optionValue(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

// Loads and checks the configuration the way the engine's decoder reports problems; empty on success.
std::string validate(const std::string& path, json& config) {
    std::ifstream in(path);
    if (!in) return "read config at " + path + ": open " + path + ": no such file or directory";
    std::stringstream text;
    text << in.rdbuf();
    config = json::parse(text.str(), nullptr, false);
    if (config.is_discarded() || !config.is_object()) return "decode config at " + path + ": invalid character";
    for (const auto& [section, known, kind] :
         {std::tuple{"inbounds", &inboundTypes, "inbound"}, std::tuple{"outbounds", &outboundTypes, "outbound"}}) {
        if (!config.contains(section)) continue;
        const json& list = config[section];
        if (!list.is_array()) return "decode config at " + path + ": " + section + ": expected array";
        for (std::size_t i = 0; i < list.size(); ++i) {
            const json& entry = list[i];
            std::string where = std::string(section) + "[" + std::to_string(i) + "]";
            if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string())
                return "decode config at " + path + ": " + where + ": missing type";
            std::string type = entry["type"].get<std::string>();
            if (!known->count(type))
                return "decode config at " + path + ": " + where + ".type: unknown " + kind + " type: " + type;
        }
    }
    return {};
}

int run(const std::vector<std::string>& args) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    json config;
    if (auto error = validate(optionValue(args, "-c"), config); !error.empty()) {
        logLine("FATAL", "start service: " + error);
        return 1;
    }
    logLine("INFO", "network: updated default interface lo, index 1");
    if (config.contains("inbounds")) {
        for (const auto& inbound : config["inbounds"]) {
            std::string tag = inbound.value("tag", inbound["type"].get<std::string>());
            logLine("INFO", "inbound/" + inbound["type"].get<std::string>() + "[" + tag + "]: inbound started");
        }
    }
    logLine("INFO", "sing-box started (0.01s)");
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal == SIGHUP) {
            logLine("INFO", "router: reload requested");
            logLine("INFO", "sing-box started (0.01s)");
            continue;
        }
        logLine("INFO", "sing-box closing");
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
        return 0;
    }
    if (command == "run") return run(args);
    std::cerr << "Error: unknown command \"" << command << "\" for \"sing-box\"\n";
    return 1;
}
