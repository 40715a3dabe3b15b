// The service tunnel's start, wall time: from session() on an idle route to the backend's first
// answer through the returned session, with the stand-in engine and the local service on loopback.
// Each run also times a bare launch of the same engine document until its port accepts, measured
// by the same port wait, so "ours" (total minus the engine's own start) is the route's share:
// country detection, the variant probe, the log lines and the request itself.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include "App/Data/ClientCountry.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "App/VPN/ServiceTunnelRoute.hpp"
#include "App/VPN/SingboxConfigBuilder.hpp"
#include "Shared/Qt/Clock.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace {

namespace data = nimbra::data;
namespace net = nimbra::net;
namespace vpn = nimbra::vpn;
using nimbra::devservice::DevService;
using Seconds = std::chrono::duration<double>;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_service_tunnel";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

std::shared_ptr<DevService> startedService() {
    auto service = std::make_shared<DevService>(DevService::Options{});
    service->start();
    return service;
}

// Everything a route needs, the way the application wires it, on the local service.
struct Rig {
    nimbra::test::TempDir dir;
    std::shared_ptr<DevService> service = startedService();
    nimbra::core::Clock& clock = nimbra::core::Clock::system();
    std::shared_ptr<data::InMemoryKeyValueStore> settings =
        std::make_shared<data::InMemoryKeyValueStore>();
    nimbra::app::AppSettings preferences{settings};
    data::SiteCatalog catalog{settings};
    data::Endpoints endpoints{settings, catalog, service->addresses()};
    data::EndpointProbes probes{endpoints, clock};
    data::ClientCountry country{
        clock, service->addresses().countryServices,
        data::ClientCountry::Environment{[] { return std::optional<std::string>(); },
                                         [] { return std::optional<std::string>(); }}};
    vpn::ServiceTunnels tunnels{dir.path / "service_tunnels.json", dir.path / "builtin.json"};
    data::MemorySecretStore secrets;
    data::AppLog log{secrets, *settings, dir.path / "app-log.enc", clock};
    std::filesystem::path workDir = makeWorkDir(dir.path / "work");
    vpn::ServiceTunnelProcess process{clock, log, NIMBRA_FAKE_SINGBOX_BIN, workDir};
    vpn::ServicePages pages;

    // The requests to the local service carry the host 127.0.0.1, so that suffix sends them
    // through the one variant, which the stand-in forwards.
    static constexpr const char* domain = "127.0.0.1";
    const data::Json variant = {{"id", "good"},
                                {"region", "ru"},
                                {"outbound",
                                 {{"type", "vless"},
                                  {"server", "198.51.100.7"},
                                  {"fake_sing_box", {{"action", "forward"}}}}}};

    Rig() { tunnels.save(data::Json{{"domains", {domain}}, {"tunnels", {variant}}}.dump()); }

    static std::filesystem::path makeWorkDir(std::filesystem::path path) {
        ::mkdir(path.c_str(), 0700);
        return path;
    }

    std::unique_ptr<vpn::ServiceTunnelRoute> route() {
        return std::make_unique<vpn::ServiceTunnelRoute>(vpn::ServiceTunnelRoute::Services{
            .clock = clock,
            .log = log,
            .settings = *settings,
            .preferences = preferences,
            .endpoints = endpoints,
            .probes = probes,
            .country = country,
            .tunnels = tunnels,
            .process = process,
            .pages = pages,
            .pathUsable = [] { return true; },
            .timeZone = [] { return std::optional<std::string>("Europe/Moscow"); },
        });
    }

    // The document the route writes for this variant, on a fresh port with fresh credentials.
    std::pair<data::Json, int> document() const {
        const int port = vpn::ControlBypass::freePort().value_or(0);
        const auto tunnel = vpn::ServiceTunnelSet::parse(
            data::Json{{"domains", {domain}}, {"tunnels", {variant}}}.dump());
        const std::vector<vpn::ServiceTunnelCandidate> candidates = {
            vpn::ServiceTunnelCandidate::withFreshUser(tunnel->tunnels.front(), port)};
        const data::Json dns =
            vpn::SingboxConfigBuilder::dnsServer(data::DnsCatalog::spec("google-doh"));
        return {vpn::ServiceTunnelConfig::build(candidates, {domain}, dns), port};
    }

    net::Request appConfig() const {
        net::Request request;
        request.url = QUrl(QString::fromStdString(endpoints.primaryBackendV1() + "/app-config"));
        return request;
    }
};

// Until the engine's exit has been seen and reaped, so no run overlaps the one before.
bool awaitGone(pid_t pid) {
    QElapsedTimer guard;
    guard.start();
    while (::kill(pid, 0) == 0) {
        if (guard.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

Seconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

constexpr std::size_t runs = 20;

struct Timing {
    double engine = 0;
    double total = 0;
};

// The bare engine first, then a fresh route (so no start block or running engine is carried
// over) with the country forgotten, as on the application's first start. The error, if any.
const char* oneRun(Rig& rig, Timing& timing) {
    const auto [document, port] = rig.document();
    auto begin = std::chrono::steady_clock::now();
    const auto engine = rig.process.launch(document, {});
    if (!engine) return "the engine did not launch";
    QCoro::waitFor(rig.process.waitForPorts({port}, engine));
    timing.engine = since(begin).count();
    const bool engineUp = engine->running();
    engine->terminate();
    if (!engineUp || !awaitGone(engine->pid())) return "the bare engine did not come up or end";

    rig.country.forget();
    auto route = rig.route();
    begin = std::chrono::steady_clock::now();
    const auto session = QCoro::waitFor(route->session());
    const net::Result answer =
        session ? QCoro::waitFor(session->send(rig.appConfig())) : net::Result{};
    timing.total = since(begin).count();
    if (!session || !answer.ok() || answer.response().status != 200) {
        return "no answer through the tunnel";
    }
    const auto pid = rig.process.pid();
    route.reset();
    if (pid && !awaitGone(*pid)) return "the route's engine did not end";
    return nullptr;
}

// The port wait polls every 100 ms, so single runs land on whole steps of it; "ours" is the
// difference of the two medians, which such a step moves far less than a run-by-run difference.
void BM_ServiceTunnelStart(benchmark::State& state) {
    app();
    Rig rig;

    for (auto _ : state) {
        std::vector<double> totals, engines;
        for (std::size_t run = 0; run < runs; ++run) {
            Timing timing;
            if (const char* error = oneRun(rig, timing)) {
                state.SkipWithError(error);
                break;
            }
            engines.push_back(timing.engine);
            totals.push_back(timing.total);
        }
        if (totals.size() < runs) break;
        const double total = medianOf(totals);
        const double engine = medianOf(engines);
        state.SetIterationTime(total);
        state.counters["total_ms"] = total * 1000;
        state.counters["engine_ms"] = engine * 1000;
        state.counters["ours_ms"] = (total - engine) * 1000;
    }
}

BENCHMARK(BM_ServiceTunnelStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
