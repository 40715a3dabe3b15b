#pragma once

// The contract between the application and nimbra-daemon: what both sides name on the socket,
// in the engine document and on the system. Each value lives here once. Plain C++ and
// nlohmann-json only, so the daemon (which links no Qt) shares it with the application.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::protocol {

// Reported by "ping" and "status" as "daemon_version"; generated from the project's version.
extern const char* const daemonVersion;
inline constexpr int protocolVersion = 1;

// Where systemd (or the development daemon) listens; the systemd socket unit names it "Listener".
inline constexpr const char* socketPath = "/run/nimbra-vpn.sock";
inline constexpr const char* socketFileName = "nimbra-vpn.sock";
inline constexpr const char* listenerName = "Listener";
inline constexpr const char* defaultWorkDir = "/var/lib/nimbra-vpn";

// Commands.
namespace cmd {
inline constexpr const char* ping = "ping";
inline constexpr const char* status = "status";
inline constexpr const char* connect = "connect";
inline constexpr const char* disconnect = "disconnect";
inline constexpr const char* hold = "hold";
inline constexpr const char* reload = "reload";
inline constexpr const char* log = "log";
inline constexpr const char* logClear = "log_clear";
}  // namespace cmd

// Request and reply keys.
namespace key {
inline constexpr const char* cmd = "cmd";
inline constexpr const char* ok = "ok";
inline constexpr const char* error = "error";
inline constexpr const char* detail = "detail";
inline constexpr const char* pong = "pong";
inline constexpr const char* config = "config";
inline constexpr const char* controlHosts = "control_hosts";
inline constexpr const char* killSwitch = "killswitch";
// The "connect" request's flag (the replies' "killswitch" above is the state file's presence).
inline constexpr const char* killSwitchWanted = "kill_switch";
inline constexpr const char* daemon = "daemon";
inline constexpr const char* lines = "lines";
inline constexpr const char* reason = "reason";
inline constexpr const char* pid = "pid";
inline constexpr const char* running = "running";
inline constexpr const char* state = "state";
inline constexpr const char* since = "since";
inline constexpr const char* daemonVersion = "daemon_version";
inline constexpr const char* protocol = "protocol";
inline constexpr const char* singboxPresent = "singbox_present";
inline constexpr const char* singboxVersion = "singbox_version";
inline constexpr const char* lastError = "last_error";
inline constexpr const char* lastExitCode = "last_exit_code";
inline constexpr const char* restarting = "restarting";
inline constexpr const char* restartAttempt = "restart_attempt";
inline constexpr const char* killSwitchRules = "killswitch_rules";
inline constexpr const char* wakeResets = "wake_resets";
inline constexpr const char* lastWakeReset = "last_wake_reset";
inline constexpr const char* autoReloads = "auto_reloads";
inline constexpr const char* lastAutoReload = "last_auto_reload";
inline constexpr const char* previous = "previous";
}  // namespace key

// Values of the "status" reply's "state".
namespace state {
inline constexpr const char* idle = "idle";
inline constexpr const char* starting = "starting";
inline constexpr const char* running = "running";
inline constexpr const char* restarting = "restarting";
inline constexpr const char* stopping = "stopping";
inline constexpr const char* gaveUp = "gave_up";
}  // namespace state

// The daemon's failure codes ("error" of a reply whose "ok" is false).
enum class Failure {
    badRequest,
    cancelled,
    singboxMissing,
    configWriteFailed,
    badConfig,
    killSwitchFailed,
    killSwitchNoServers,
    startFailed,
    forbidden,  // a peer the socket refuses (not root, the daemon's user or the group's member)
};

// The wire string of a failure code ("bad_request", …).
std::string_view wireName(Failure failure);
// The failure whose wire string is `text`; none for codes this daemon does not send.
std::optional<Failure> failureFromWire(std::string_view text);

// {"ok": false, "error": code[, "detail": detail]}
nlohmann::json failureReply(Failure failure,
                            const std::optional<std::string>& detail = std::nullopt);

// The tunnel both sides rely on: the engine's tun inbound gets these addresses and this
// interface name; the kill switch accepts the ranges on that interface only; the system DNS
// points at the resolver on that link.
inline constexpr const char* tunnelRange4 = "172.29.213.0/30";
inline constexpr const char* tunnelRange6 = "fdfe:dcba:9876::/126";
inline constexpr const char* tunnelAddress4 = "172.29.213.1/30";
inline constexpr const char* tunnelAddress6 = "fdfe:dcba:9876::1/126";
inline constexpr const char* tunnelResolver = "172.29.213.1";
inline constexpr const char* tunnelInterface = "nimbra-tun0";

// The engine runs under this group; the kill switch exempts its sockets.
inline constexpr unsigned engineGroupId = 72977;

// The kill switch's nftables table (inet family). The name is the packet-filter anchor of the
// original design and stays, because the README and the user's recovery command name it.
inline constexpr const char* killSwitchTable = "eu.nimbra-vpn.mac";

// Outbound tags of the engine document that the daemon reads.
inline constexpr const char* splitDirectTag = "split-direct";
inline constexpr const char* dnsDirectTag = "dns-direct";

}  // namespace nimbra::protocol
