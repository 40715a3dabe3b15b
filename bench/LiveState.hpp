#pragma once

// The real state object signed in at the local service, connecting through the real development
// daemon with the stand-in engine in a namespace of its own (needs root). Shared by the
// benchmarks that need a tunnel that really comes up.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QCoroTask>
#include <QEvent>

#include "App/AppServices.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/State/AppState.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/DirectDaemonRegistrar.hpp"
#include "tests/fakes/ServiceOptions.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace nimbra::bench {

namespace fs = std::filesystem;

// Next to this program in the build tree.
inline fs::path built(const char* relative) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / relative;
}

template <class Done>
void pumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Outside a running event loop deleteLater never happens: a replaced screen would live
        // on (and animate) as it never does in the application.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class LiveState {
public:
    // Empty `error()` when ready; needs an application object.
    LiveState() {
        if (::geteuid() != 0) {
            error_ = "needs root for the daemon's private namespaces";
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "nimbra-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            error_ = "mkdtemp";
            return;
        }
        dir_ = pattern;
        // An engine of this run's own: a daemon ends every engine running from its engine path.
        fs::copy_file(built("tools/fake-sing-box/fake-sing-box"), dir_ / "sing-box");
        service_.start();
        auto options = test::localServiceOptions(core::Clock::system(), secrets_, service_, dir_);
        options.machineIdFile = dir_ / "machine-id";
        services_.emplace(std::move(options));
        registrar_ = std::make_shared<vpn::DirectDaemonRegistrar>(
            vpn::DirectDaemonRegistrar::Options{built("Daemon/nimbra-daemon"), dir_ / "sing-box",
                                                dir_ / "run"},
            services_->clock);
        const auto issued = service_.issueTokens("eu");
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             services_->clock.now().time_since_epoch())
                             .count();
        services_->tokenStore.save({issued.accessToken, issued.refreshToken, now + 3600}, "eu");
        model_ = std::make_unique<app::AppState>(
            *services_, std::make_shared<vpn::DaemonClient>(registrar_->socketPath().string()),
            registrar_);
        auto bootstrap = model_->sessionController.bootstrap();
        QCoro::waitFor(bootstrap);
    }

    ~LiveState() {
        if (!model_) return;
        model_.reset();
        pumpUntil([&] { return services_->idle(); });
        auto unregister = registrar_->unregister(services_->log);
        QCoro::waitFor(unregister);
        service_.stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    const std::string& error() const { return error_; }
    app::AppServices& services() { return *services_; }
    app::AppState& model() { return *model_; }
    fs::path daemonLog() const { return registrar_->workDir() / "daemon.log"; }

    bool connect() {
        auto connecting = model_->connection.connect();
        QCoro::waitFor(connecting);
        return model_->vpn().connectionState() == vpn::Connection::State::Connected;
    }
    void disconnect() {
        model_->connection.disconnect();
        pumpUntil([&] {
            return model_->vpn().connectionState() == vpn::Connection::State::Disconnected;
        });
    }

private:
    std::string error_;
    fs::path dir_;
    devservice::DevService service_{devservice::DevService::Options{}};
    data::MemorySecretStore secrets_;
    std::optional<app::AppServices> services_;
    std::shared_ptr<vpn::DirectDaemonRegistrar> registrar_;
    std::unique_ptr<app::AppState> model_;
};

}  // namespace nimbra::bench
