/*
 * Translates failures between wire codes and the enum that QML sees. Codes of the connection layer
 * sit in one table that serves both directions; the daemon's go through protocol::Failure and a
 * pair of switches. Both public methods ask the table first and the daemon's contract second, so a
 * new failure needs an entry in the table or a case in both switches.
 */
#include "App/VPN/Connection.hpp"

#include <optional>

#include "Shared/Base/DaemonProtocol.hpp"

namespace nimbra::vpn {

namespace {

using Failure = Connection::Failure;

// One row links a failure to its wire code; failureOf() searches by code, code() by failure.
struct OwnCode {
    Failure failure;
    std::string_view code;
};

// The connection layer's codes; the daemon's come from the contract.
constexpr OwnCode ownCodes[] = {
    {Failure::NoServers, "no_servers"},
    {Failure::BadConfig, "bad_config"},
    {Failure::VpnStartFailed, "vpn_start_failed"},
    {Failure::DaemonUnreachable, "daemon_unreachable"},
    {Failure::TunnelCrashed, "tunnel_crashed"},
    {Failure::DaemonApprovalRequired, "daemon_approval_required"},
    {Failure::DaemonRegisterFailed, "daemon_register_failed"},
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// daemon failure added without a case.
Failure fromDaemon(protocol::Failure failure) {
    switch (failure) {
        case protocol::Failure::badRequest:
            return Failure::BadRequest;
        case protocol::Failure::cancelled:
            return Failure::Cancelled;
        case protocol::Failure::singboxMissing:
            return Failure::SingboxMissing;
        case protocol::Failure::configWriteFailed:
            return Failure::ConfigWriteFailed;
        case protocol::Failure::badConfig:
            return Failure::BadConfig;
        case protocol::Failure::killSwitchFailed:
            return Failure::KillSwitchFailed;
        case protocol::Failure::killSwitchNoServers:
            return Failure::KillSwitchNoServers;
        case protocol::Failure::startFailed:
            return Failure::StartFailed;
        case protocol::Failure::forbidden:
            return Failure::Forbidden;
    }
    return Failure::Other;
}

// BadConfig has no case because code() finds it in ownCodes before coming here. The default also
// takes None and Other, which have no wire code.
std::optional<protocol::Failure> toDaemon(Failure failure) {
    switch (failure) {
        case Failure::BadRequest:
            return protocol::Failure::badRequest;
        case Failure::Cancelled:
            return protocol::Failure::cancelled;
        case Failure::SingboxMissing:
            return protocol::Failure::singboxMissing;
        case Failure::ConfigWriteFailed:
            return protocol::Failure::configWriteFailed;
        case Failure::KillSwitchFailed:
            return protocol::Failure::killSwitchFailed;
        case Failure::KillSwitchNoServers:
            return protocol::Failure::killSwitchNoServers;
        case Failure::StartFailed:
            return protocol::Failure::startFailed;
        case Failure::Forbidden:
            return protocol::Failure::forbidden;
        default:
            return std::nullopt;
    }
}

}  // namespace

Connection::Failure Connection::failureOf(std::string_view code) {
    if (code.empty()) return Failure::None;
    // "bad_config" is answered here, with the same result fromDaemon() would give for badConfig.
    for (const auto& own : ownCodes)
        if (own.code == code) return own.failure;
    if (const auto daemon = protocol::failureFromWire(code)) return fromDaemon(*daemon);
    return Failure::Other;
}

std::string_view Connection::code(Failure failure) {
    for (const auto& own : ownCodes)
        if (own.failure == failure) return own.code;
    if (const auto daemon = toDaemon(failure)) return protocol::wireName(*daemon);
    // The way back loses an unknown code: "xyz" becomes Other, and Other becomes empty text, so a
    // caller that needs the code must keep it.
    return {};
}

}  // namespace nimbra::vpn
