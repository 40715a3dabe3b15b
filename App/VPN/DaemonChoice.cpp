/*
 * Turns command-line options into a socket path and the registrar that belongs to it. The
 * development options form a group that is given whole or not at all, and the combinations are
 * checked before a registrar is made.
 */
#include "App/VPN/DaemonChoice.hpp"

#include <algorithm>

#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/DirectDaemonRegistrar.hpp"
#include "App/VPN/SystemdDaemonRegistrar.hpp"

namespace nimbra::vpn {

bool DaemonChoice::isOption(std::string_view argument) {
    return std::find(optionNames.begin(), optionNames.end(), argument) != optionNames.end();
}

Expected<DaemonChoice, std::string> DaemonChoice::from(
    const std::map<std::string, std::string>& options, core::Clock& clock) {
    // An option given with an empty value still counts as given.
    const auto value = [&](const char* name) -> std::optional<std::string> {
        const auto found = options.find(name);
        if (found == options.end()) return std::nullopt;
        return found->second;
    };
    const auto fail = [](const char* why) -> Expected<DaemonChoice, std::string> {
        return Unexpected{std::string(why)};
    };
    const auto devDaemon = value("--dev-daemon");
    if (devDaemon) {
        const auto engine = value("--engine");
        const auto runDir = value("--run-dir");
        if (!engine || !runDir) return fail("--dev-daemon needs --engine and --run-dir");
        if (value("--socket")) return fail("--socket and --dev-daemon exclude each other");
        auto direct = std::make_shared<DirectDaemonRegistrar>(
            DirectDaemonRegistrar::Options{*devDaemon, *engine, *runDir, true}, clock);
        // The path comes from the registrar itself, so the client and the development daemon
        // cannot disagree about the socket.
        return DaemonChoice{direct->socketPath().string(), direct};
    }
    // Reached without --dev-daemon: a lone --engine is reported instead of silently falling back
    // to the installed daemon.
    if (value("--engine") || value("--run-dir"))
        return fail("--engine and --run-dir need --dev-daemon");
    // --socket changes the path alone; registration still goes through systemd.
    return DaemonChoice{value("--socket").value_or(DaemonClient::defaultPath),
                        std::make_shared<SystemdDaemonRegistrar>()};
}

}  // namespace nimbra::vpn
