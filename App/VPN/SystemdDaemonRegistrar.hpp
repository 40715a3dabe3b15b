#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "App/VPN/DaemonRegistrar.hpp"

namespace nimbra::vpn {

// The daemon as systemd units: the socket unit listens on the daemon's socket and starts the
// service on demand. Registering enables and starts the socket unit; it asks for the
// administrator through polkit (pkexec) unless the application already runs as root.
class SystemdDaemonRegistrar final : public DaemonRegistrar {
public:
    static constexpr const char* socketUnit = "nimbra-daemon.socket";
    static constexpr const char* serviceUnit = "nimbra-daemon.service";

    // `unitDir` holds the unit files when they are not installed in systemd's own unit path (a
    // build tree): they are then linked from there.
    explicit SystemdDaemonRegistrar(std::optional<std::filesystem::path> unitDir = std::nullopt);

    // The status a `systemctl is-enabled` answer means.
    static Status statusOf(int exitCode, const std::string& output, const std::string& errors);

protected:
    std::string mechanism() const override { return "systemd"; }
    QCoro::Task<Status> status() override;
    QCoro::Task<std::optional<RegisterError>> registerService() override;
    QCoro::Task<std::optional<std::string>> unregisterService() override;

private:
    std::optional<std::filesystem::path> unitDir_;
};

}  // namespace nimbra::vpn
