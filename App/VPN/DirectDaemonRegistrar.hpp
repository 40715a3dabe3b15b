#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QProcess>

#include <sys/types.h>

#include "App/VPN/DaemonRegistrar.hpp"
#include "Shared/Base/DaemonProtocol.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::vpn {

// A development daemon started by the application itself, in a network and mount namespace of
// its own: loop-back up, a private file over /etc/resolv.conf and no way to the system bus, so
// neither its kill switch nor its DNS switching can reach the machine's own settings. Needs root.
// The daemon stops when this object is destroyed or unregisters it, unless it is kept.
class DirectDaemonRegistrar final : public DaemonRegistrar {
public:
    struct Options {
        std::filesystem::path daemon;  // the nimbra-daemon binary
        std::filesystem::path engine;  // the engine binary it runs
        // A private directory for the socket, the work directory and the namespace's resolv.conf.
        std::filesystem::path runDir;
        // The daemon outlives this object (its output in "daemon.out", its process id in
        // "daemon.pid" of the run directory), and one already listening there counts as
        // registered: a later program adopts the tunnel an earlier one started. Unregistering
        // stops it.
        bool keep = false;
    };

    // `clock` paces the wait for the daemon's socket; it outlives this object.
    DirectDaemonRegistrar(Options options, core::Clock& clock);
    ~DirectDaemonRegistrar() override;

    std::filesystem::path socketPath() const { return options_.runDir / protocol::socketFileName; }
    std::filesystem::path resolvConfPath() const { return options_.runDir / "resolv.conf"; }
    std::filesystem::path workDir() const { return options_.runDir / "work"; }
    std::filesystem::path pidFile() const { return options_.runDir / "daemon.pid"; }

protected:
    std::string mechanism() const override { return "direct"; }
    QCoro::Task<Status> status() override;
    QCoro::Task<std::optional<RegisterError>> registerService() override;
    QCoro::Task<std::optional<std::string>> unregisterService() override;

private:
    bool running() const;
    void stop();
    // Kept mode: started outside any QProcess, so that nothing ends it with this program.
    std::optional<std::string> startKept();
    void stopKept();
    bool listening() const;
    // The kept daemon's process; `started` also asks that it runs the daemon binary by now.
    std::optional<pid_t> keptPid(bool started = true) const;

    Options options_;
    core::Clock& clock_;
    std::unique_ptr<QProcess> daemon_;
};

}  // namespace nimbra::vpn
