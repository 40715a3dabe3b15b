// From the state object's connect() to the connection state "connected", against the local
// service and the real development daemon with the stand-in engine in a network and mount
// namespace of its own (needs root). Our own share is the time from the call to the state change
// minus what the daemon reports for the engine's "check" and for its start-up wait (its
// "connect timing" line); that line has two decimals, whose rounding averages out. The time of
// each iteration is that share; counter median_ms is the median of the 20, the figure to hold
// under 30 ms. One connect before the measured ones starts the daemon (registration is not part
// of a connect once it runs).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>

#include "App/AppServices.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/UI/AppViewModel.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/DirectDaemonRegistrar.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nimbra;
using SteadyClock = std::chrono::steady_clock;
using ConnectionState = vpn::Connection::State;

// Next to this program in the build tree.
fs::path built(const char* relative) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / relative;
}

// The value after `label` in the daemon log's last "connect timing" line, in seconds.
double timingField(const fs::path& log, const std::string& label) {
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("UTC  connect timing: ") != std::string::npos) last = line;
    auto at = last.find(", " + label);
    return at == std::string::npos ? 0.0 : std::stod(last.substr(at + 2 + label.size()));
}

template <class Done>
void pumpUntil(Done done) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (!done() && SteadyClock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_StateConnectOwnShare(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for the daemon's private namespaces");
        return;
    }
    static int argc = 1;
    static char name[] = "bench_state_connect";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    std::string pattern = (fs::temp_directory_path() / "nimbra-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const fs::path dir = pattern;
    // An engine of this run's own: a daemon ends every engine running from its engine path.
    fs::copy_file(built("tools/fake-sing-box/fake-sing-box"), dir / "sing-box");

    devservice::DevService service{devservice::DevService::Options{}};
    service.start();
    data::MemorySecretStore secrets;
    app::AppServices services{app::AppServices::Options{
        .clock = core::Clock::system(),
        .settings = std::make_shared<data::InMemoryKeyValueStore>(),
        .secrets = secrets,
        .addresses = service.addresses(),
        .logFile = dir / "app-log.enc",
        .machineIdFile = dir / "machine-id",
        .storedTunnels = dir / "service_tunnels.json",
        .builtinTunnels = dir / "none.json",
        .serviceTunnelBinary = dir / "no-engine",
        .serviceTunnelWorkDir = dir / "tunnel",
        .system = {},
        .pathUsable = [] { return false; },
        .notifications = nullptr,
        .group = shared::GroupFolder(std::nullopt),
        .localizationResources = {},
        .preferredLanguages = std::vector<std::string>{"en"},
    }};
    auto registrar = std::make_shared<vpn::DirectDaemonRegistrar>(
        vpn::DirectDaemonRegistrar::Options{built("Daemon/nimbra-daemon"), dir / "sing-box",
                                            dir / "run"},
        services.clock);
    {
        const auto issued = service.issueTokens("eu");
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             services.clock.now().time_since_epoch())
                             .count();
        services.tokenStore.save({issued.accessToken, issued.refreshToken, now + 3600}, "eu");
    }
    auto model = std::make_unique<app::AppViewModel>(
        services, std::make_shared<vpn::DaemonClient>(registrar->socketPath().string()), registrar);
    QCoro::waitFor(model->bootstrap());

    SteadyClock::time_point connectedAt;
    QObject::connect(&model->vpn(), &vpn::VpnManager::stateChanged, [&] {
        if (model->vpn().connectionState() == ConnectionState::Connected)
            connectedAt = SteadyClock::now();
    });
    const auto stop = [&] {
        model->disconnect();
        pumpUntil([&] { return model->vpn().connectionState() == ConnectionState::Disconnected; });
    };
    const fs::path daemonLog = registrar->workDir() / "daemon.log";

    QCoro::waitFor(model->connect());
    if (model->vpn().connectionState() != ConnectionState::Connected) {
        state.SkipWithError("the first connect failed");
    } else {
        stop();
        std::vector<double> shares;
        for (auto _ : state) {
            const auto called = SteadyClock::now();
            QCoro::waitFor(model->connect());
            if (model->vpn().connectionState() != ConnectionState::Connected) {
                state.SkipWithError("connect failed");
                break;
            }
            const double total = std::chrono::duration<double>(connectedAt - called).count();
            const double share =
                total - timingField(daemonLog, "check ") - timingField(daemonLog, "wait ");
            shares.push_back(share);
            state.SetIterationTime(share);
            stop();
        }
        if (!shares.empty()) {
            std::sort(shares.begin(), shares.end());
            const std::size_t n = shares.size();
            const double median = n % 2 ? shares[n / 2] : (shares[n / 2 - 1] + shares[n / 2]) / 2;
            state.counters["median_ms"] = median * 1e3;
        }
    }

    model.reset();
    pumpUntil([&] { return services.idle(); });
    QCoro::waitFor(registrar->unregister(services.log));
    service.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_StateConnectOwnShare)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
