/*
 * Translates the split-tunnel choice into two engine route rules and a direct outbound. Each
 * entry's path becomes one regular expression: the path is resolved on this machine, escaped, and
 * ended with a folder slash or the end-of-string suffix, and the patterns are gathered without
 * duplicates into one rule. The mode decides where that rule points and whether the application's
 * own programs join it. Nothing is kept between calls, but the patterns depend on what the file
 * system holds at that moment.
 */
#include "App/VPN/SplitTunnelRules.hpp"

#include <algorithm>
#include <filesystem>

#include <QLibraryInfo>

namespace nimbra::vpn {

namespace {

namespace fs = std::filesystem;

// Linux shows a running program whose file was replaced (a package upgrade) with this suffix.
constexpr std::string_view kReplacedSuffix = "( \\(deleted\\))?$";

// The engine sees an executable with every link resolved; a path that does not resolve here is
// kept as chosen.
std::string resolvedPath(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

// A trailing slash settles it without a look at the disk, so a folder that is absent here still
// counts as one. A failed lookup gives false, and the path is then treated as an executable.
bool isFolder(std::string_view path) {
    if (path.ends_with('/')) return true;
    std::error_code error;
    return fs::is_directory(fs::path(path), error);
}

}  // namespace

SplitTunnelRules::Environment SplitTunnelRules::Environment::ofProcess() {
    Environment out;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) out.ownPrograms.push_back(self.string());
    const fs::path helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath).toStdString() +
                            "/QtWebEngineProcess";
    if (fs::exists(helper, error)) out.ownPrograms.push_back(resolvedPath(helper.string()));
    return out;
}

bool SplitTunnelRules::isActive(const SplitTunnel& set) {
    return set.enabled && !set.apps.empty();
}

std::string SplitTunnelRules::fingerprint(const SplitTunnel& set) {
    // What is chosen while the set is inactive has no effect on the tunnel, so editing it then
    // leaves the fingerprint alone.
    if (!isActive(set)) return "off";
    std::vector<std::string> paths;
    for (const auto& app : set.apps) paths.push_back(app.path);
    // Sorting makes the order of choosing irrelevant: "/b" then "/a" and "/a" then "/b" both end
    // in "|/a|/b".
    std::sort(paths.begin(), paths.end());
    std::string out = SplitTunnel::modeText(set.mode);
    for (const auto& path : paths) out += "|" + path;
    return out;
}

std::string SplitTunnelRules::programPattern(std::string_view path) {
    // The leading "/" keeps "foo" from matching "/usr/bin/barfoo", and without "^" it matches in
    // any directory.
    if (path.find('/') == std::string_view::npos) {
        return "/" + escaped(path) + std::string(kReplacedSuffix);
    }
    std::string resolved = resolvedPath(std::string(path));
    if (isFolder(path)) {
        // A resolved path has no trailing slash. Without one, "/opt/app" as a prefix would also
        // take "/opt/app2/run".
        if (!resolved.ends_with('/')) resolved += '/';
        // The root folder would take every program on the machine.
        if (resolved == "/") return {};
        return "^" + escaped(resolved);
    }
    return "^" + escaped(resolved) + std::string(kReplacedSuffix);
}

std::vector<std::string> SplitTunnelRules::pathPatterns(const SplitTunnel& set) {
    std::vector<std::string> out;
    for (const auto& app : set.apps) {
        if (app.path.empty()) continue;
        std::string pattern = programPattern(app.path);
        if (!pattern.empty() && std::find(out.begin(), out.end(), pattern) == out.end()) {
            out.push_back(std::move(pattern));
        }
    }
    return out;
}

Json SplitTunnelRules::rules(const SplitTunnel& set, std::string_view serverTag,
                             const Environment& where) {
    // The engine tries route rules in list order, so the tunnel's own ranges are refused for the
    // chosen programs too.
    Json refuseOwnRanges{{"ip_cidr", Json::array({protocol::tunnelRange4, protocol::tunnelRange6})},
                         {"action", "reject"}};
    std::vector<std::string> patterns = pathPatterns(set);
    Json programs{{"action", "route"}};
    if (set.mode == SplitTunnel::Mode::include) {
        // The application's own traffic keeps using the tunnel.
        for (const std::string& own : where.ownPrograms) {
            // Built the same way as the chosen entries, so a program the user also picked yields
            // the same text and is not listed twice.
            std::string pattern = programPattern(own);
            if (!pattern.empty() &&
                std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
                patterns.push_back(std::move(pattern));
            }
        }
        programs["outbound"] = serverTag;
    } else {
        programs["outbound"] = outboundTag;
    }
    programs["process_path_regex"] = std::move(patterns);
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
        // For example "/opt/a+b.bin" becomes "/opt/a\+b\.bin"; unescaped, the dot would match any
        // character.
        if (meta.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace nimbra::vpn
