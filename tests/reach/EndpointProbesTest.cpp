/*
 * Tests how live endpoint bases are found and when a choice is stored, against a local service
 * whose rules make a role answer, fail or hang. Probes measure time on LatencyClock, so the
 * fastest proxy is decided by scripted numbers and not by the machine. Settings go through
 * CountingStore, which lets a test prove that nothing was written. The fixture joins these to
 * Endpoints and EndpointProbes; tests with a bypass or a service tunnel build their own probes on
 * the same endpoints and clock. Request logs show which bases were asked and in what order.
 */
#include "App/Data/EndpointProbes.hpp"

#include <map>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

#include "App/Data/SiteCatalog.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"

namespace nimbra::data {
namespace {

using namespace std::chrono_literals;
using devservice::DevService;
using devservice::Rule;
using test::pumpUntil;
using Failover = Endpoints::Failover;

// Virtual time on which a role's scripted latency passes once the service has logged a request
// to it: a probe's round trip is exactly that latency, whatever the machine's load. Timers are
// the manual clock's.
class LatencyClock final : public core::Clock {
public:
    explicit LatencyClock(const DevService& service) : service_(service) {}

    // Adds one latency for each logged request of a role that has one. With 40 ms for a proxy, a
    // reading before its request and one after the reply differ by exactly 40 ms. The sums pile up
    // while the log grows, and clearing the log takes them away again.
    TimePoint now() const override {
        TimePoint at = manual.now();
        for (const auto& request : service_.requests()) {
            if (const auto found = latency.find(request.role); found != latency.end()) {
                at += found->second;
            }
        }
        return at;
    }
    // Timers see only the manual time, so a scripted latency of 300 ms can never set off a
    // time-out.
    TimerId startTimer(Duration after, std::function<void()> fire) override {
        return manual.startTimer(after, std::move(fire));
    }
    void stopTimer(TimerId id) override { manual.stopTimer(id); }

    core::ManualClock manual;
    // A role without an entry takes no time at all.
    std::map<std::string, Duration> latency;

private:
    // Held by reference, so the service must outlive the clock.
    const DevService& service_;
};

// Counts every write, so "nothing written" is seen even when a write would repeat a value.
class CountingStore final : public KeyValueStore {
public:
    // Reads are passed on uncounted.
    std::optional<std::string> data(std::string_view key) const override { return inner.data(key); }
    std::optional<std::string> string(std::string_view key) const override {
        return inner.string(key);
    }
    std::optional<double> doubleValue(std::string_view key) const override {
        return inner.doubleValue(key);
    }
    std::optional<std::int64_t> integer(std::string_view key) const override {
        return inner.integer(key);
    }
    std::optional<bool> boolean(std::string_view key) const override { return inner.boolean(key); }
    bool contains(std::string_view key) const override { return inner.contains(key); }

    // Every writing method, remove included, has to raise the counter before it forwards. One that
    // did not would let a "nothing written" check pass wrongly.
    void setData(std::string_view key, std::string_view bytes) override {
        ++writes;
        inner.setData(key, bytes);
    }
    void setString(std::string_view key, std::string_view value) override {
        ++writes;
        inner.setString(key, value);
    }
    void setDouble(std::string_view key, double value) override {
        ++writes;
        inner.setDouble(key, value);
    }
    void setInteger(std::string_view key, std::int64_t value) override {
        ++writes;
        inner.setInteger(key, value);
    }
    void setBool(std::string_view key, bool value) override {
        ++writes;
        inner.setBool(key, value);
    }
    void remove(std::string_view key) override {
        ++writes;
        inner.remove(key);
    }

    // Public so that a test can look at the raw keys beneath the counter.
    InMemoryKeyValueStore inner;
    int writes = 0;
};

// A loopback HTTP proxy standing in for the control bypass: answers every request itself with
// 200 and records the request lines.
class RecordingProxy {
public:
    RecordingProxy() {
        // Port 0 lets the system choose a free port, which port() then reports.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in pieces, so each socket keeps its own bytes until a
                    // blank line completes the header.
                    buffers_[socket] += socket->readAll();
                    QByteArray& buffer = buffers_[socket];
                    // One read may also complete several requests. Each pass takes the header up
                    // to the blank line and removes it with its four closing bytes. Bodies are not
                    // handled: their bytes would be taken for the start of the next request, which
                    // is no trouble for HEAD.
                    for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
                        lines.push_back(buffer.left(buffer.indexOf("\r\n")));
                        buffer.remove(0, end + 4);
                        // The zero length tells the client that the reply is complete, so the
                        // connection can stay open for another request.
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                    }
                });
            }
        });
    }
    int port() const { return server_.serverPort(); }

    std::vector<QByteArray> lines;

private:
    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

Rule statusRule(std::string role, int status) {
    Rule rule;
    rule.role = std::move(role);
    rule.status = status;
    return rule;
}

// Status 521 is one of those that mark a base as dead, so the service replies at once and no test
// has to wait for a time-out.
Rule dead(std::string role) {
    return statusRule(std::move(role), 521);
}

class EndpointProbesTest : public test::LocalServiceTest {
protected:
    static std::string base(std::string_view role) { return service->roleBase(role); }
    static void script(std::vector<Rule> rules) { service->setRules(std::move(rules), false); }
    static std::size_t logged(std::string_view role) { return service->requests(role).size(); }
    static std::size_t loggedAnywhere() { return service->requests().size(); }

    // The backend's primary with both proxies, and site "eu"'s primary with its proxy.
    void storeGroups() {
        // The groups go in through a decoded configuration, the same form Endpoints takes in
        // apply(). Site "ru" gets none and keeps its built-in base.
        Json config;
        config["endpoints"]["backend"] = {
            {"primary", base("backend")},
            {"proxies", Json::array({base("backend-proxy-1"), base("backend-proxy-2")})}};
        config["endpoints"]["paymenter"] = {{"primary", base("site-eu")},
                                            {"proxies", Json::array({base("site-eu-proxy")})}};
        endpoints.apply("eu", AppConfig::decode(config));
    }

    template <typename T>
    static T run(QCoro::Task<T> task) {
        return QCoro::waitFor(std::move(task));
    }

    // The order of these members is their order of construction: the catalog needs the settings,
    // the endpoints need both, and the probes need the endpoints and the clock. Moving one above
    // something it uses would hand over an object not yet built.
    LatencyClock clock{*service};
    std::shared_ptr<CountingStore> settings = std::make_shared<CountingStore>();
    SiteCatalog catalog{settings};
    Endpoints endpoints{settings, catalog, service->addresses()};
    // Built without a bypass session or a service tunnel; tests that need one make their own
    // probes.
    EndpointProbes probes{endpoints, clock};
};

TEST_F(EndpointProbesTest, OnlyTheDeadStatusesMarkABaseDead) {
    // An error status alone does not make a base dead: 500, 503 and even 524 count as alive, while
    // 521, 522, 523, 525 and 526 do not.
    const std::pair<int, bool> cases[] = {{200, true},  {404, true},  {500, true},  {503, true},
                                          {524, true},  {521, false}, {522, false}, {523, false},
                                          {525, false}, {526, false}};
    for (const auto& [status, alive] : cases) {
        script({statusRule("backend", status)});
        EXPECT_EQ(run(probes.primaryAnswersDirectly()), alive) << status;
        EXPECT_EQ(Endpoints::isDeadStatus(status), !alive) << status;
    }
    const auto requests = service->requests("backend");
    // One request per status shows that a probe is neither repeated on failure nor answered from
    // memory.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "HEAD");
        EXPECT_EQ(request.path, "/");
    }
}

TEST_F(EndpointProbesTest, ABaseSilentPastTheProbesTimeOutIsDead) {
    Rule hang;
    hang.role = "backend";
    hang.action = Rule::Action::hang;
    script({hang});
    auto task = probes.primaryAnswersDirectly();
    // The request must have reached the service before time moves, because advancing the manual
    // clock can only fire timers that have already been started.
    ASSERT_TRUE(pumpUntil([] { return logged("backend") > 0; }));
    // Nothing but this step ends the hanging request, so the probe's time-out must lie within 1500
    // ms.
    clock.manual.advance(1500ms);
    EXPECT_FALSE(run(std::move(task)));
}

TEST_F(EndpointProbesTest, PickAliveTakesALivePrimaryWithoutProbingTheProxies) {
    Rule slow;
    slow.role = "backend";
    slow.delayMs = 50;
    script({slow});
    // The primary is made far slower than both proxies, 300 ms against 5 ms, and is still chosen:
    // speed counts only among proxies.
    clock.latency = {{"backend", 300ms}, {"backend-proxy-1", 5ms}, {"backend-proxy-2", 5ms}};
    const EndpointGroup group{base("backend"), {base("backend-proxy-1"), base("backend-proxy-2")}};
    EXPECT_EQ(run(probes.pickAlive(group)), base("backend"));
    EXPECT_EQ(logged("backend"), 1u);
    EXPECT_EQ(logged("backend-proxy-1") + logged("backend-proxy-2"), 0u);
}

TEST_F(EndpointProbesTest, WithThePrimaryDeadTheFastestProxyWinsAndTheEarlierOnATie) {
    using Latency = std::optional<std::chrono::milliseconds>;  // none: dead
    struct Case {
        Latency first;
        Latency second;
        const char* winner;
    };
    // With 80 and 40 ms the second proxy wins. With 40 and 40, or 0 and 0, the first in the list
    // wins. With both dead there is no pick.
    const Case cases[] = {
        {80ms, 40ms, "backend-proxy-2"}, {40ms, 40ms, "backend-proxy-1"},
        {0ms, 0ms, "backend-proxy-1"},   {40ms, 80ms, "backend-proxy-1"},
        {{}, 40ms, "backend-proxy-2"},   {{}, {}, nullptr},
    };
    const EndpointGroup group{base("backend"), {base("backend-proxy-1"), base("backend-proxy-2")}};
    for (const Case& c : cases) {
        // Empties the request log, so each case counts exactly its own three requests and the
        // clock drops the latencies of the previous one.
        service->reset();
        std::vector<Rule> rules{dead("backend")};
        if (!c.first) rules.push_back(dead("backend-proxy-1"));
        if (!c.second) rules.push_back(dead("backend-proxy-2"));
        script(rules);
        // A dead proxy gets 0 ms, which makes it the quickest to reply. In the case of a dead
        // first proxy and 40 ms for the second, a choice by time alone would wrongly take the
        // first.
        clock.latency = {{"backend-proxy-1", c.first.value_or(0ms)},
                         {"backend-proxy-2", c.second.value_or(0ms)}};

        const auto pick = run(probes.pickAlive(group));
        SCOPED_TRACE(c.winner ? c.winner : "none");
        if (c.winner) {
            EXPECT_EQ(pick, base(c.winner));
        } else {
            EXPECT_FALSE(pick);
        }
        // Every proxy is probed, one after the other in list order.
        const auto requests = service->requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].role, "backend");
        EXPECT_EQ(requests[1].role, "backend-proxy-1");
        EXPECT_EQ(requests[2].role, "backend-proxy-2");
    }
}

TEST_F(EndpointProbesTest, BackendFailOverPersistsOnlyANewLiveBase) {
    storeGroups();
    // Taken after the groups are stored, so writes made by that step do not count.
    const int writesBefore = settings->writes;

    // The primary alive and in use.
    EXPECT_EQ(run(probes.failoverBackend()), Failover::unchanged);
    EXPECT_EQ(settings->writes, writesBefore);

    // The primary dies: the first live proxy becomes the base in use.
    script({dead("backend")});
    EXPECT_EQ(run(probes.failoverBackend()), Failover::switched);
    // No latencies are set, so both proxies tie at 0 ms and the earlier one is taken.
    EXPECT_EQ(endpoints.activeBackend(), base("backend-proxy-1"));
    EXPECT_EQ(endpoints.backendBase(), base("backend-proxy-1"));

    // The active proxy the only live candidate: nothing to gain and nothing written.
    script({dead("backend"), dead("backend-proxy-2")});
    int writes = settings->writes;
    EXPECT_EQ(run(probes.failoverBackend()), Failover::unchanged);
    EXPECT_EQ(settings->writes, writes);

    // Nothing answers: the stored choice stays.
    script({dead("backend"), dead("backend-proxy-1"), dead("backend-proxy-2")});
    // Losing every candidate is reported apart from "unchanged", yet it must not erase the choice
    // made before.
    EXPECT_EQ(run(probes.failoverBackend()), Failover::noneAlive);
    EXPECT_EQ(settings->writes, writes);
    EXPECT_EQ(endpoints.backendBase(), base("backend-proxy-1"));

    // The primary is back: it is written under the key, which a later reset leaves alone.
    script({});
    EXPECT_EQ(run(probes.failoverBackend()), Failover::switched);
    EXPECT_EQ(endpoints.activeBackend(), base("backend"));
    EXPECT_EQ(endpoints.backendBase(), base("backend"));
    service->reset();
    writes = settings->writes;
    // The stored choice equals the primary, so there is nothing to go back to and no probe is
    // sent.
    run(probes.resetToPrimaryIfAlive());
    EXPECT_EQ(loggedAnywhere(), 0u);
    EXPECT_EQ(settings->writes, writes);
    EXPECT_EQ(endpoints.activeBackend(), base("backend"));
}

TEST_F(EndpointProbesTest, PaymenterFailOverUsesTheSitesOwnGroup) {
    storeGroups();
    script({dead("site-eu")});
    // The site's primary is dead and its only proxy is alive, so the proxy becomes the site's
    // base.
    EXPECT_EQ(run(probes.failoverPaymenter("eu")), Failover::switched);
    EXPECT_EQ(endpoints.activePaymenter("eu"), base("site-eu-proxy"));
    EXPECT_EQ(endpoints.paymenterBase("eu"), base("site-eu-proxy"));
    // A switch for one site must not touch the backend's choice.
    EXPECT_FALSE(endpoints.activeBackend());

    // "ru" has no stored group: its built-in base alone, so no switch is possible.
    const int writes = settings->writes;
    // With a single candidate the result depends on that base alone: "unchanged" while it answers
    // and "noneAlive" once it is dead.
    EXPECT_EQ(run(probes.failoverPaymenter("ru")), Failover::unchanged);
    script({dead("site-ru")});
    EXPECT_EQ(run(probes.failoverPaymenter("ru")), Failover::noneAlive);
    EXPECT_EQ(settings->writes, writes);
    EXPECT_FALSE(endpoints.activePaymenter("ru"));
}

TEST_F(EndpointProbesTest, ResetProbesOnlyThePrimariesOfStoredChoices) {
    storeGroups();
    run(probes.resetToPrimaryIfAlive());
    EXPECT_EQ(loggedAnywhere(), 0u) << "no stored choice, no request";

    // Three stored choices cover the three outcomes: the backend's is dropped because its primary
    // answers, the one for "eu" stays because its primary is dead, and the one for "ru" is not
    // probed because it already is the primary.
    endpoints.setActiveBackend(base("backend-proxy-2"));
    endpoints.setActivePaymenter("eu", base("site-eu-proxy"));
    endpoints.setActivePaymenter("ru", base("site-ru"));  // equals its primary
    script({dead("site-eu")});
    run(probes.resetToPrimaryIfAlive());
    EXPECT_FALSE(endpoints.activeBackend()) << "the primary answers again";
    EXPECT_EQ(endpoints.activePaymenter("eu"), base("site-eu-proxy")) << "its primary is dead";
    EXPECT_EQ(endpoints.activePaymenter("ru"), base("site-ru"));
    const auto requests = service->requests();
    // Two requests, so neither the proxies in use nor the primary of "ru" were asked. The backend
    // comes before the sites.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].role, "backend");
    EXPECT_EQ(requests[1].role, "site-eu");
}

TEST_F(EndpointProbesTest, PageProbeSuccessIsRememberedForTwoMinutesPerBase) {
    EXPECT_TRUE(run(probes.siteAnswersForPages("eu")));
    EXPECT_TRUE(run(probes.siteAnswersForPages("eu")));
    EXPECT_EQ(logged("site-eu"), 1u);
    // At 119 seconds the success still holds. One second later, at exactly 120, it has expired and
    // the site is asked again.
    clock.manual.advance(119s);
    EXPECT_TRUE(run(probes.siteAnswersForPages("eu")));
    EXPECT_EQ(logged("site-eu"), 1u);
    clock.manual.advance(1s);
    EXPECT_TRUE(run(probes.siteAnswersForPages("eu")));
    EXPECT_EQ(logged("site-eu"), 2u);

    // A site whose base is another starts without an entry.
    EXPECT_TRUE(run(probes.siteAnswersForPages("ru")));
    EXPECT_EQ(logged("site-ru"), 1u);

    // A clock set back before the success does not keep the entry alive.
    clock.manual.set(clock.manual.now() - 1h);
    // The age of the entry is now negative, about minus one hour. A bare test for less than two
    // minutes would accept it and trust the entry for far too long.
    EXPECT_TRUE(run(probes.siteAnswersForPages("eu")));
    EXPECT_EQ(logged("site-eu"), 3u);
}

TEST_F(EndpointProbesTest, AFailedPageProbeIsNotRemembered) {
    script({dead("site-eu")});
    // Two failures in a row cost two requests, so a site that recovers is noticed at the very next
    // probe.
    EXPECT_FALSE(run(probes.siteAnswersForPages("eu")));
    EXPECT_FALSE(run(probes.siteAnswersForPages("eu")));
    EXPECT_EQ(logged("site-eu"), 2u);
    script({});
    EXPECT_TRUE(run(probes.siteAnswersForPages("eu")));
    EXPECT_EQ(logged("site-eu"), 3u);
}

TEST_F(EndpointProbesTest, WhileTheBypassRunsProbesGoThroughItExceptThePageProbe) {
    RecordingProxy proxy;
    // The third argument supplies the session for probes. Here it leads through the recording
    // proxy, so a request shows up either in the proxy's lines or in the service's log, depending
    // on its route.
    EndpointProbes bypassed{endpoints, clock, [&] {
                                return net::Session::throughProxy(
                                    clock, {proxy.port(), "user", "secret"}, net::timeouts::probe);
                            }};
    EXPECT_TRUE(run(bypassed.primaryAnswersDirectly()));
    // The proxy answers by itself and forwards nothing, so the service must not have seen this
    // probe.
    EXPECT_EQ(loggedAnywhere(), 0u);
    ASSERT_EQ(proxy.lines.size(), 1u);
    // A request to an HTTP proxy names the full address in its first line, where a direct one
    // would have only "/".
    EXPECT_EQ(proxy.lines[0], "HEAD " + QByteArray::fromStdString(base("backend")) + "/ HTTP/1.1");

    // The page probe goes straight to the site: the service logs it and the proxy's count stays at
    // one.
    EXPECT_TRUE(run(bypassed.siteAnswersForPages("eu")));
    EXPECT_EQ(logged("site-eu"), 1u);
    EXPECT_EQ(proxy.lines.size(), 1u);

    // An address that does not parse is dead and nothing leaves for it, not even to the proxy.
    const EndpointGroup broken{"http://exa mple.com", {"http://[::1", "::"}};
    EXPECT_FALSE(run(bypassed.pickAlive(broken)));
    EXPECT_EQ(proxy.lines.size(), 1u);
}

TEST_F(EndpointProbesTest, AnyPaymenterReachableTriesEverySiteThenTheServiceTunnel) {
    storeGroups();
    script({dead("site-eu")});
    // The primary of "eu" is dead but its proxy answers, which makes the site reachable.
    EXPECT_TRUE(run(probes.anyPaymenterReachable()));
    EXPECT_FALSE(endpoints.activePaymenter("eu")) << "the pick is not persisted";
    EXPECT_EQ(logged("site-ru"), 0u) << "the first live site ends the walk";

    script({dead("site-eu"), dead("site-eu-proxy"), dead("site-ru")});
    EXPECT_FALSE(run(probes.anyPaymenterReachable())) << "no service tunnel in use";

    int asked = 0;
    // The rules above still apply, so every site is dead in both rounds and the tunnel's answer
    // alone decides the result.
    for (const bool tunnelAnswer : {false, true}) {
        EndpointProbes withTunnel{
            endpoints, clock, {}, [&](core::CancelToken) -> QCoro::Task<bool> {
                ++asked;
                co_return tunnelAnswer;
            }};
        EXPECT_EQ(run(withTunnel.anyPaymenterReachable()), tunnelAnswer);
    }
    // One call per round: the tunnel is asked once after the sites have failed.
    EXPECT_EQ(asked, 2);
    // Reads the key directly in the store, to show that no proxy found during the walks was saved.
    EXPECT_EQ(settings->inner.string("endpoints_active_paymenter_eu"), std::nullopt);
}

TEST_F(EndpointProbesTest, ACancelledOperationSendsNothing) {
    storeGroups();
    endpoints.setActiveBackend(base("backend-proxy-1"));
    core::CancelToken cancel;
    // Cancelled before the operations start, so they must stop ahead of their first request.
    cancel.cancel();
    // A cancelled failover reports "noneAlive", so that result does not prove that any base was
    // asked.
    EXPECT_EQ(run(probes.failoverBackend(cancel)), Failover::noneAlive);
    run(probes.resetToPrimaryIfAlive(cancel));
    // The primary would have answered, so an uncancelled reset would have dropped this choice.
    EXPECT_EQ(endpoints.activeBackend(), base("backend-proxy-1"));
    EXPECT_EQ(loggedAnywhere(), 0u);
}

}  // namespace
}  // namespace nimbra::data
