#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QProcess>

#include "App/Core/Clock.hpp"
#include "App/VPN/DaemonRegistrar.hpp"
#include "Shared/DaemonProtocol.hpp"

namespace nimbra::vpn {

// A development daemon started by the application itself, in a network and mount namespace of
// its own: loop-back up, a private file over /etc/resolv.conf and no way to the system bus, so
// neither its kill switch nor its DNS switching can reach the machine's own settings. Needs root.
// The daemon stops when this object is destroyed or unregisters it.
class DirectDaemonRegistrar final : public DaemonRegistrar {
public:
    struct Options {
        std::filesystem::path daemon;  // the nimbra-daemon binary
        std::filesystem::path engine;  // the engine binary it runs
        // A private directory for the socket, the work directory and the namespace's resolv.conf.
        std::filesystem::path runDir;
    };

    // `clock` paces the wait for the daemon's socket; it outlives this object.
    DirectDaemonRegistrar(Options options, core::Clock& clock);
    ~DirectDaemonRegistrar() override;

    std::filesystem::path socketPath() const { return options_.runDir / protocol::socketFileName; }
    std::filesystem::path resolvConfPath() const { return options_.runDir / "resolv.conf"; }
    std::filesystem::path workDir() const { return options_.runDir / "work"; }

protected:
    std::string mechanism() const override { return "direct"; }
    QCoro::Task<Status> status() override;
    QCoro::Task<std::optional<RegisterError>> registerService() override;
    QCoro::Task<std::optional<std::string>> unregisterService() override;

private:
    bool running() const;
    void stop();

    Options options_;
    core::Clock& clock_;
    std::unique_ptr<QProcess> daemon_;
};

}  // namespace nimbra::vpn
