#pragma once

#include <string_view>

#include <QObject>

namespace nimbra::vpn {

// The connection's state and failure as QML sees them: enums, registered with the meta-object
// system. QML reads only enumerators that begin with a capital letter, hence their spelling.
class Connection {
    Q_GADGET

public:
    enum class State { Disconnected, Connecting, Connected, Disconnecting, Failed };
    Q_ENUM(State)

    // The connection layer's own codes, then the daemon's (protocol::Failure) passed through.
    // Each has a wire code ("no_servers", …), which also names its text ("err_" + code). `Other`
    // is a code this application does not know; its wire code is kept beside it.
    enum class Failure {
        None,
        NoServers,               // "no_servers": no server parses (the builder)
        BadConfig,               // "bad_config": the builder, or the engine's check (daemon)
        VpnStartFailed,          // "vpn_start_failed": the daemon refused without a code
        DaemonUnreachable,       // "daemon_unreachable"
        TunnelCrashed,           // "tunnel_crashed"
        DaemonApprovalRequired,  // "daemon_approval_required"
        DaemonRegisterFailed,    // "daemon_register_failed"
        BadRequest,              // the daemon's codes from here on
        Cancelled,
        SingboxMissing,
        ConfigWriteFailed,
        KillSwitchFailed,
        KillSwitchNoServers,
        StartFailed,
        Forbidden,  // the daemon's socket refused this user
        Other,
    };
    Q_ENUM(Failure)

    // None for "", Other for a code neither side defines.
    static Failure failureOf(std::string_view code);
    // The wire code; empty for None and Other.
    static std::string_view code(Failure failure);
};

}  // namespace nimbra::vpn
