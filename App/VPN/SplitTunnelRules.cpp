#include "App/VPN/SplitTunnelRules.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::vpn {

namespace {

constexpr std::string_view kCaseless = "(?i)^";
constexpr std::string_view kBrowserBundleId = "com.apple.Safari";
constexpr std::string_view kBrowserNetworkingPattern =
    "(?i)/com\\.apple\\.WebKit\\.Networking\\.xpc/";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The engine sees a process's executable with every link resolved; a path that does not
// resolve here is kept as chosen.
std::string resolvedPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical.string();
}

// A bundle directory matches every executable inside it, any other path that one program.
std::string programPattern(const std::string& path) {
    return std::string(kCaseless) + SplitTunnelRules::escaped(path) +
           (endsWith(path, ".app") ? "/" : "$");
}

std::vector<std::string> supportFolderPatterns(const std::string& path,
                                               const std::optional<std::string>& bundleId,
                                               const std::string& supportBase) {
    if (!endsWith(path, ".app")) return {};
    std::vector<std::string> names{std::filesystem::path(path).stem().string()};
    if (bundleId && !bundleId->empty()) names.push_back(*bundleId);
    std::vector<std::string> out;
    for (const std::string& name : names) {
        out.push_back(std::string(kCaseless) + SplitTunnelRules::escaped(supportBase + name) + "/");
    }
    return out;
}

SplitTunnelRules::Environment environmentOfProcess() {
    std::string dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        const char* home = std::getenv("HOME");
        dataHome = std::string(home ? home : "") + "/.local/share";
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return {dataHome + "/", error ? std::string() : self.string()};
}

std::mutex environmentLock;
std::optional<SplitTunnelRules::Environment> installedEnvironment;

}  // namespace

SplitTunnel SplitTunnelRules::stored() {
    return data::loadJson<SplitTunnel>(*data::standardDefaults(), settingsKey)
        .value_or(SplitTunnel{});
}

void SplitTunnelRules::setStored(const SplitTunnel& set) {
    data::saveJson(*data::standardDefaults(), settingsKey, set);
}

bool SplitTunnelRules::isActive(const SplitTunnel& set) {
    return set.enabled && !set.apps.empty();
}

std::string SplitTunnelRules::fingerprint(const SplitTunnel& set) {
    if (!isActive(set)) return "off";
    std::vector<std::string> paths;
    for (const auto& app : set.apps) paths.push_back(app.path);
    std::sort(paths.begin(), paths.end());
    std::string out = SplitTunnel::modeText(set.mode);
    for (const auto& path : paths) out += "|" + path;
    return out;
}

std::vector<std::string> SplitTunnelRules::pathPatterns(const SplitTunnel& set) {
    const Environment where = environment();
    std::vector<std::string> out;
    for (const auto& app : set.apps) {
        const std::string path = resolvedPath(app.path);
        out.push_back(programPattern(path));
        // Checked against the list as it stood before, not against each other.
        const std::vector<std::string> before = out;
        for (auto& pattern : supportFolderPatterns(path, app.bundleId, where.supportFolderBase)) {
            if (!contains(before, pattern)) out.push_back(std::move(pattern));
        }
        if (app.bundleId == kBrowserBundleId && !contains(out, kBrowserNetworkingPattern)) {
            out.emplace_back(kBrowserNetworkingPattern);
        }
    }
    return out;
}

Json SplitTunnelRules::rules(const SplitTunnel& set, std::string_view serverTag) {
    Json refuseOwnRanges{{"ip_cidr", Json::array({protocol::tunnelRange4, protocol::tunnelRange6})},
                         {"action", "reject"}};
    Json patterns = pathPatterns(set);
    Json programs{{"process_path_regex", patterns}, {"action", "route"}};
    if (set.mode == SplitTunnel::Mode::include) {
        // The application's own traffic keeps using the tunnel.
        const std::string self = environment().ownExecutable;
        if (!self.empty()) patterns.push_back(programPattern(self));
        programs["process_path_regex"] = std::move(patterns);
        programs["outbound"] = serverTag;
    } else {
        programs["outbound"] = outboundTag;
    }
    return Json::array({std::move(refuseOwnRanges), std::move(programs)});
}

Json SplitTunnelRules::outbound() {
    return Json{{"type", "direct"}, {"tag", outboundTag}};
}

std::string SplitTunnelRules::escaped(std::string_view text) {
    static constexpr std::string_view meta = "\\.+*?()|[]{}^$";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (meta.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

SplitTunnelRules::Environment SplitTunnelRules::environment() {
    std::lock_guard guard(environmentLock);
    if (!installedEnvironment) installedEnvironment = environmentOfProcess();
    return *installedEnvironment;
}

void SplitTunnelRules::setEnvironment(std::optional<Environment> environment) {
    std::lock_guard guard(environmentLock);
    installedEnvironment = std::move(environment);
}

}  // namespace nimbra::vpn
