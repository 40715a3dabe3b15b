// The API client's routing layer (headers, route order, answer classification) against a bare
// HTTP-layer request of the same GET on loopback, in one run; the difference is the layer's cost.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <QCoreApplication>
#include <QCoroTask>

#include "App/Data/Api.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/Clock.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace {

using namespace nimbra;

// QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are static
// like the instance. Later calls return the same object.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_api";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// One service serves both benchmarks, so they measure against the same server.
devservice::DevService& service() {
    static devservice::DevService instance{devservice::DevService::Options{}};
    // A static initializer runs once, so start() is called on the first use only; the comma
    // expression then yields true.
    static const bool started = (instance.start(), true);
    (void)started;
    return instance;
}

// No tunnel has been used: every call asks, as in the application.
class NoTunnel final : public data::ApiTunnel {
public:
    // Completes at once with a null session, so no time goes into setting up a tunnel.
    QCoro::Task<std::shared_ptr<net::Session>> recentSession() override {
        co_return std::shared_ptr<net::Session>();
    }
    QCoro::Task<std::shared_ptr<net::Session>> session() override {
        co_return std::shared_ptr<net::Session>();
    }
    void noteSuccess(std::string_view) override {}
    void stop(std::string_view) override {}
};

// Declaration order matters here: members are initialized from top to bottom, and later ones are
// built from earlier ones, with api last because it takes nearly all of them. It also receives the
// address of tunnel, so a Client must stay where it was constructed.
struct Client {
    core::Clock& clock = core::Clock::system();
    std::shared_ptr<data::InMemoryKeyValueStore> settings =
        std::make_shared<data::InMemoryKeyValueStore>();
    data::SiteCatalog catalog{settings};
    data::Endpoints endpoints{settings, catalog, service().addresses()};
    data::EndpointProbes probes{endpoints, clock};
    data::MemorySecretStore secrets;
    data::AppLog log{secrets, *settings,
                     std::filesystem::temp_directory_path() / "bench-api-log.enc", clock};
    data::RouteFailureNote failures;
    NoTunnel tunnel;
    data::Api api{data::Api::Services{
        .clock = clock,
        .endpoints = endpoints,
        .probes = probes,
        .log = log,
        .failures = failures,
        .addresses = service().addresses(),
        .tunnel = &tunnel,
        .bypass = [] { return std::shared_ptr<net::Session>(); },
        .upgradeDemanded = [] {},
        .session = nullptr,
    }};
};

// The baseline. The request and session are prepared before the loop, so an iteration times only
// the send and the wait for its answer. Anything but a 200 marks the run as an error, so failures
// are not mistaken for fast answers.
void BM_SessionGet(benchmark::State& state) {
    app();
    net::Request request;
    request.url = QUrl(QString::fromStdString(service().roleBase("backend") + "/v1/sites"));
    request.headers = {{"Accept", "application/json"}};
    auto session = net::Session::direct(core::Clock::system(), net::timeouts::api);
    for (auto _ : state) {
        const net::Result result = QCoro::waitFor(session->send(request));
        if (!result || result.response().status != 200) state.SkipWithError("no 200");
    }
}

// The path omits the /v1 that BM_SessionGet writes out. One Client serves the whole loop, which
// keeps its construction out of the timing and lets its state carry over between iterations.
void BM_ApiRoutedGet(benchmark::State& state) {
    app();
    Client client;
    data::ApiRequest request;
    request.path = "/sites";
    request.token = "token";
    request.site = "eu";
    for (auto _ : state) {
        const auto result = QCoro::waitFor(client.api.withBackendRetry(request));
        if (!result.ok() || result.value().status != 200) state.SkipWithError("no 200");
    }
}

// Interleaved, so drift of the machine touches both alike.
BENCHMARK(BM_SessionGet)->MinTime(1.0)->Repetitions(3)->UseRealTime();
// Real time is used because a request is mostly waiting, which CPU time would not count. Both
// registrations need the same settings for their difference to mean anything.
BENCHMARK(BM_ApiRoutedGet)->MinTime(1.0)->Repetitions(3)->UseRealTime();

}  // namespace
