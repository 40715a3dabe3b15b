// The largest account replies through the operation functions on loopback: a subscription with
// 500 servers and 200 purchases, each fetched from the local service, mapped and decoded. The
// service sends its bodies uncompressed, so that the figures are the client's. Each operation
// alternates with a bare QNetworkAccessManager GET of the same body: counters operation_ms and
// bare_get_ms (medians), ratio (median of operation / bare GET) and client_ms (what the client
// adds to the bare GET). The bare decode of the same text is beside each.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "App/Data/ApiOperations.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/Clock.hpp"
#include "bench/ProcessTiming.hpp"
#include "bench/SampleOutbound.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace {

using namespace nimbra;
using data::Json;

// Server i gets the country at i % 5 and the id "srv-i": server 7 is "srv-7" in "fi". The protocol
// is read from the sample with the same index as the outbound. Returns serialised text, because
// the service sends it as a body and the decode benchmarks parse it.
std::string subscriptionText(int servers) {
    static const char* const countries[] = {"de", "nl", "fi", "us", "jp"};
    Json list = Json::array();
    for (int i = 0; i < servers; ++i) {
        const std::string country = countries[i % 5];
        list.push_back({{"id", "srv-" + std::to_string(i)},
                        {"name", "Location " + std::to_string(i)},
                        {"country", country},
                        {"names", {{"en", "Location"}, {"de", "Standort"}, {"ja", "ロケーション"}}},
                        {"flag_path", "/static/flags/" + country + ".svg"},
                        {"protocol", bench::sampleOutbound(i)["type"]},
                        {"outbound", bench::sampleOutbound(i)}});
    }
    return Json{{"updated_at", "2024-05-01T10:00:00Z"},
                {"servers", std::move(list)},
                {"plan", {{"is_trial", false}, {"traffic_limit_mb", 102400}}},
                {"expires_at", "2024-06-01T00:00:00Z"},
                {"devices", {{"count", 2}, {"limit", 5}}}}
        .dump();
}

// Every fourth purchase, starting with the first, is unpaid: 50 of 200. The amounts grow with the
// index, so purchase 3 has a total of 7.5, and each purchase carries two items.
std::string purchasesText(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"id", std::to_string(10000 + i)},
                        {"status", i % 4 == 0 ? "unpaid" : "paid"},
                        {"currency", "EUR"},
                        {"created_at", "2025-03-17T12:05:00Z"},
                        {"due_at", "2035-03-24T12:05:00Z"},
                        {"total", 4.5 + i},
                        {"items",
                         {{{"description", "Family, 1 month"}, {"quantity", 1}, {"price", 4.5 + i}},
                          {{"description", "Tax"}, {"quantity", 1}, {"price", 0.9}}}}});
    }
    return Json{{"purchases", std::move(list)}}.dump();
}

// Made before any member of Loopback: the client's network objects need the application.
struct Application {
    Application() {
        // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
        // static like the application itself. Static also means that one application is made,
        // however often this constructor runs.
        static int argc = 1;
        static char name[] = "bench_api_decode";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
};

// The local service with the two large replies scripted, and one client on it.
struct Loopback : Application {
    // Static, since it runs as a member initialiser while Loopback is still being built. The
    // service is started before it is handed over, because members declared after it ask for its
    // addresses.
    static std::unique_ptr<devservice::DevService> started() {
        devservice::DevService::Options options;
        options.compress = false;
        auto service = std::make_unique<devservice::DevService>(options);
        service->start();
        return service;
    }

    // Runs once all members exist, so the service is already up when the token is issued and the
    // rules are set. The token is the one that both the operations and the bare GET present.
    Loopback() {
        token = service->issueTokens("eu").accessToken;
        const auto scripted = [](std::string path, std::string body) {
            devservice::Rule rule;
            rule.role = "backend";
            rule.path = std::move(path);
            rule.status = 200;
            rule.body = std::move(body);
            rule.contentType = "application/json";
            return rule;
        };
        // The helper takes its strings by value, so the rules hold copies. The members keep their
        // text, which the benchmarks still need for the size check and the bare decode.
        service->setRules(
            {scripted("/v1/subscription", subscription), scripted("/v1/purchases", purchases)},
            false);
    }

    // The order of the members from here on matters, since they are initialised as declared: the
    // service scripts nothing yet but must run before endpoints, probes needs endpoints, and api
    // needs nearly all of them. Destruction goes the other way, so the client is gone before the
    // service stops existing.
    const std::string subscription = subscriptionText(500);
    const std::string purchases = purchasesText(200);
    std::unique_ptr<devservice::DevService> service = started();
    std::string token;
    core::Clock& clock = core::Clock::system();
    std::shared_ptr<data::InMemoryKeyValueStore> settings =
        std::make_shared<data::InMemoryKeyValueStore>();
    data::MemorySecretStore secrets;
    test::TempDir dir;
    data::AppLog log{secrets, *settings, dir.path / "app-log.enc", clock};
    data::RouteFailureNote failures;
    data::SiteCatalog catalog{settings};
    data::Endpoints endpoints{settings, catalog, service->addresses()};
    data::EndpointProbes probes{endpoints, clock};
    // Tunnel and session are null and both callbacks empty. The benchmarks therefore pass the
    // access token to each operation themselves.
    data::Api api{{
        .clock = clock,
        .endpoints = endpoints,
        .probes = probes,
        .log = log,
        .failures = failures,
        .addresses = service->addresses(),
        .tunnel = nullptr,
        .bypass = {},
        .upgradeDemanded = {},
        .session = nullptr,
    }};
    data::ApiOperations ops{api, clock};
};

Loopback& loopback() {
    // Built on the first call and shared by all four benchmarks, each of which calls this before
    // its timed loop, so the set-up is in no figure. The application is a static finished during
    // this construction, hence destroyed after it at exit, as the network objects need.
    static Loopback instance;
    return instance;
}

// The yardstick: the same body fetched with nothing but Qt's own network access, on a kept
// connection as the client's; the body's size, or -1 on failure.
struct BareGet {
    // Held across calls so that connections can be reused. A manager made for each get would add a
    // new connection to every measurement and flatter the client's ratio.
    QNetworkAccessManager manager;
    qint64 get(const std::string& path) {
        QNetworkRequest request(
            QUrl(QString::fromStdString(loopback().service->roleBase("backend") + path)));
        request.setRawHeader("Authorization",
                             "Bearer " + QByteArray::fromStdString(loopback().token));
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that has already finished will not emit the signal again, and the loop would
        // then wait for ever.
        if (!reply->isFinished()) loop.exec();
        // Qt reports HTTP error statuses as reply errors too, so a 401 or 404 gives -1, not the
        // size of its error body.
        const qint64 size = reply->error() == QNetworkReply::NoError ? reply->readAll().size() : -1;
        // The deletion waits for an event loop to run again. The manager is the reply's parent and
        // frees whatever is left when it is destroyed.
        reply->deleteLater();
        return size;
    }
};

// Takes a steady clock point, so that a change of the system time cannot distort an interval.
double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs `operation` (true when it succeeded) alternating with a bare GET of `path`, whose body is
// `body`; reports the operation's time and the counters of the file's comment.
template <class Operation>
void againstBareGet(benchmark::State& state, const std::string& path, const std::string& body,
                    Operation operation) {
    BareGet bare;
    std::vector<double> operationMs, bareMs, ratios, clientMs;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Catches a failed request (-1) and a body of the wrong length alike: the comparison is
        // only fair when both sides fetched the whole text.
        if (bare.get(path) != static_cast<qint64>(body.size())) {
            state.SkipWithError("the bare GET failed");
            return;
        }
        const double b = msSince(start);
        start = std::chrono::steady_clock::now();
        // The operation has already reported its error through SkipWithError. Returning here
        // leaves the counters unset.
        if (!operation()) return;
        const double o = msSince(start);
        // Expects seconds: 30 ms is passed as 0.03. Only the operation is reported, so the bare
        // GET in the same iteration does not count towards the benchmark's time.
        state.SetIterationTime(o / 1000.0);
        operationMs.push_back(o);
        bareMs.push_back(b);
        // Paired within one iteration, so that a slow spell of the machine hits both sides. With
        // 30 ms against 20 ms the ratio is 1.5 and the client's addition 10 ms.
        ratios.push_back(o / b);
        clientMs.push_back(o - b);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["operation_ms"] = bench::median(operationMs);
    state.counters["bare_get_ms"] = bench::median(bareMs);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["client_ms"] = bench::median(clientMs);
}

void BM_SubscriptionThroughOperation(benchmark::State& state) {
    Loopback& l = loopback();
    againstBareGet(state, "/v1/subscription", l.subscription, [&] {
        // Blocks by running an event loop until the coroutine is done, so the time covers request,
        // transfer, mapping and decoding.
        auto result = QCoro::waitFor(l.ops.subscription(l.token, "eu", "dev", "Bench"));
        // The count guards against timing a reply that was accepted but decoded short. It must
        // match the number given to subscriptionText, and value() is read only after ok().
        if (!result.ok() || result.value().servers.size() != 500) {
            state.SkipWithError(("subscription: " + result.errorCode()).c_str());
            return false;
        }
        benchmark::DoNotOptimize(result);
        return true;
    });
}

void BM_SubscriptionDecodeOnly(benchmark::State& state) {
    const std::string& text = loopback().subscription;
    for (auto _ : state) {
        // Parsing is inside the loop on purpose: the figure covers text to finished reply, without
        // any network.
        auto reply = data::SubscriptionResponse::decode(Json::parse(text));
        benchmark::DoNotOptimize(reply);
    }
}

void BM_PurchasesThroughOperation(benchmark::State& state) {
    Loopback& l = loopback();
    againstBareGet(state, "/v1/purchases", l.purchases, [&] {
        auto result = QCoro::waitFor(l.ops.purchases(l.token, "eu"));
        // Here the value is itself the list, and 200 must match the count given to purchasesText.
        if (!result.ok() || result.value().size() != 200) {
            state.SkipWithError(("purchases: " + result.errorCode()).c_str());
            return false;
        }
        benchmark::DoNotOptimize(result);
        return true;
    });
}

void BM_PurchasesDecodeOnly(benchmark::State& state) {
    const std::string& text = loopback().purchases;
    for (auto _ : state) {
        auto reply = data::ops::PurchasesAnswer::decode(Json::parse(text));
        benchmark::DoNotOptimize(reply);
    }
}

}  // namespace

// Manual time is required for the two operation benchmarks, which set their own iteration time.
// The decode ones have nothing to leave out and use the library's clock.
BENCHMARK(BM_SubscriptionThroughOperation)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubscriptionDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PurchasesThroughOperation)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PurchasesDecodeOnly)->Unit(benchmark::kMillisecond);
