// pickAlive over one primary and five proxies with one of them dead, against the local service on
// loopback, wall time. The dead one is the primary, so every proxy is probed: the walk's worst case
// short of a time-out.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>

#include "App/Data/EndpointProbes.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "Shared/Qt/Clock.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace {

using nimbra::devservice::DevService;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_probes";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

void BM_PickAliveDeadPrimaryFiveProxies(benchmark::State& state) {
    app();
    DevService service{DevService::Options{}};
    service.start();
    nimbra::devservice::Rule dead;
    dead.role = "backend";
    dead.status = 521;
    service.setRules({dead}, false);

    auto settings = std::make_shared<nimbra::data::InMemoryKeyValueStore>();
    nimbra::data::SiteCatalog catalog{settings};
    nimbra::data::Endpoints endpoints{settings, catalog, service.addresses()};
    nimbra::data::EndpointProbes probes{endpoints, nimbra::core::Clock::system()};
    // Five distinct hosts that answer a HEAD; the fastest of equals is the first.
    const nimbra::data::EndpointGroup group{
        service.roleBase("backend"),
        {service.roleBase("backend-proxy-1"), service.roleBase("backend-proxy-2"),
         service.roleBase("site-eu-proxy"), service.roleBase("site-ru-proxy"),
         service.roleBase("echo-1")}};

    for (auto _ : state) {
        if (!QCoro::waitFor(probes.pickAlive(group))) state.SkipWithError("no live proxy");
    }
    state.counters["probes"] = benchmark::Counter(static_cast<double>(service.requests().size()),
                                                  benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_PickAliveDeadPrimaryFiveProxies)->UseRealTime()->MinTime(1.0);

}  // namespace
