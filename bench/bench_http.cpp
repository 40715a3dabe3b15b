// A loopback GET through the HTTP layer against the same GET on a bare QNetworkAccessManager, in
// one run; the ratio of the two is the layer's cost.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "App/Data/Net/Session.hpp"
#include "Shared/Qt/Clock.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace {

// Built on the first call and kept until exit. The argument count and array are static too,
// because QCoreApplication holds references to them for its whole life.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_http";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The comma expression makes start() run once, on the first call, however many benchmarks ask.
// Both benchmarks call app() first, so at exit this static is destroyed before the application.
nimbra::devservice::DevService& service() {
    static nimbra::devservice::DevService instance{nimbra::devservice::DevService::Options{}};
    static const bool started = (instance.start(), true);
    (void)started;
    return instance;
}

QUrl target() {
    return QUrl(QString::fromStdString(service().roleBase("backend")) + "/");
}

// The URL is taken by value so that the coroutine frame owns a copy across the suspension; the
// manager is only referenced and must outlive the task. A reply without an HTTP status yields 0,
// which fails the caller's check for 200.
QCoro::Task<int> bareGet(QNetworkAccessManager& manager, QUrl url) {
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    auto finished = qCoro(reply.get()).waitForFinished();
    co_await finished;
    reply->readAll();
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void BM_BareManagerGet(benchmark::State& state) {
    app();
    const QUrl url = target();
    QNetworkAccessManager manager;
    for (auto _ : state) {
        const int status = QCoro::waitFor(bareGet(manager, url));
        if (status != 200) state.SkipWithError("no 200");
    }
}

void BM_SessionGet(benchmark::State& state) {
    app();
    nimbra::net::Request request;
    request.url = target();
    // Made once outside the loop, like the bare manager, so its construction is not timed.
    auto session =
        nimbra::net::Session::direct(nimbra::core::Clock::system(), nimbra::net::timeouts::api);
    for (auto _ : state) {
        const nimbra::net::Result result = QCoro::waitFor(session->send(request));
        if (!result || result.response().status != 200) state.SkipWithError("no 200");
    }
}

// Interleaved, so drift of the machine touches both alike.
BENCHMARK(BM_BareManagerGet)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_SessionGet)->MinTime(1.0)->Repetitions(3);

}  // namespace
