/*
 * Drives SiteCatalogFetch on a hand-moved clock, mostly through real exchanges with a local
 * service. A test scripts the answer for /v1/sites and calls refresh; the reply passes from
 * ApiOperations through fetchSites to the fetcher, which updates the SiteCatalog and its saved
 * copy in settings. A refresh that a pause holds back also completes normally, so the tests tell
 * the two apart by counting requests. The pauses checked are 60 seconds for forced calls, 5
 * minutes after a failure, 30 minutes after a catalogue and 6 hours after a 404.
 */
#include "App/Data/SiteCatalogFetch.hpp"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QUrl>

#include "App/Data/Api.hpp"
#include "App/Data/ApiOperations.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::data {
namespace {

using namespace std::chrono_literals;
using devservice::Rule;
using test::pumpUntil;

Rule sitesRule() {
    Rule rule;
    rule.role = "backend";
    rule.method = "GET";
    rule.path = "/v1/sites";
    return rule;
}

Rule sitesAnswer(int status, std::string body) {
    Rule rule = sitesRule();
    rule.status = status;
    rule.body = std::move(body);
    rule.contentType = "application/json";
    return rule;
}

// For exchanges that give no HTTP status: close drops the connection, hang leaves the request
// open.
Rule sitesAction(Rule::Action action) {
    Rule rule = sitesRule();
    rule.action = action;
    return rule;
}

// The application's fetcher: the catalogue through the API client's backend route.
QCoro::Task<std::optional<SiteCatalogFetch::Reply>> fetchSites(ApiOperations& operations,
                                                               core::CancelToken cancel) {
    // An empty optional means that no answer came, while a 404 or 500 is still a Reply with its
    // status. The fetcher needs the difference: a 404 pauses it for six hours, a lost answer for
    // five minutes.
    const auto reply = co_await operations.sitesCatalog(std::move(cancel));
    if (!reply) co_return std::nullopt;
    co_return SiteCatalogFetch::Reply{reply->status, reply->body};
}

// The local service's addresses with the backend's base ending in "/", as a stored one may.
ServiceAddresses slashedBackend(ServiceAddresses addresses) {
    addresses.backendPrimary += "/";
    return addresses;
}

std::vector<std::string> ids(const SitesCatalog& catalog) {
    std::vector<std::string> out;
    for (const auto& site : catalog.sites) out.push_back(site.id);
    return out;
}

// Differs from what the service gives unscripted, so ids() equal to "pl" shows which catalogue was
// kept.
constexpr const char* kOneSite = R"({"version":"2","sites":[{"id":"pl","countries":["PL"]}]})";

class SiteCatalogFetchTest : public test::LocalServiceTest {
protected:
    static void script(std::vector<Rule> rules) { service->setRules(std::move(rules), false); }
    // Counts requests by path whatever the answer was, so a 404, a 521 or a dropped connection
    // still shows as a fetch.
    static std::size_t gets() {
        std::size_t count = 0;
        for (const auto& request : service->requests("backend")) {
            if (request.path == "/v1/sites") ++count;
        }
        return count;
    }
    // The lambda holds this and reads operations when called, so a fetcher built from it must not
    // outlive the fixture.
    SiteCatalogFetch::Fetcher viaApi() {
        return
            [this](core::CancelToken cancel) { return fetchSites(operations, std::move(cancel)); };
    }

    // Whether a refresh started a fetch; it ran to its end.
    bool fetched(bool force) {
        // waitFor returns once the refresh is over, so the second count already includes its
        // request.
        const std::size_t before = gets();
        QCoro::waitFor(fetch.refresh(force));
        return gets() > before;
    }

    // Members are built in this order and destroyed in reverse. Later ones are given references to
    // earlier ones, and fetch comes last so that it goes before the API client it calls.
    core::ManualClock clock;
    test::TempDir dir;
    // Shared so that a test can open a second SiteCatalog over the same data and see what was
    // saved.
    std::shared_ptr<InMemoryKeyValueStore> settings = std::make_shared<InMemoryKeyValueStore>();
    MemorySecretStore secrets;
    AppLog log{secrets, *settings, dir.path / "app-log.enc", clock};
    RouteFailureNote failures;
    SiteCatalog catalog{settings};
    Endpoints endpoints{settings, catalog, slashedBackend(service->addresses())};
    EndpointProbes probes{endpoints, clock};
    Api api{{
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
    ApiOperations operations{api, clock};
    SiteCatalogFetch fetch{catalog, clock, viaApi()};
};

TEST_F(SiteCatalogFetchTest, ConcurrentRefreshesShareOneGet) {
    // Neither task is awaited before the other starts, so the second call meets a fetch in flight
    // and joins it, although it is forced.
    auto first = fetch.refresh(false);
    auto second = fetch.refresh(true);
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    EXPECT_EQ(gets(), 1u);
    EXPECT_FALSE(catalog.catalog().sites.empty());
    // The request went to the versioned base, the one trailing "/" of the base dropped.
    EXPECT_EQ(service->requests("backend").front().path, "/v1/sites");
}

TEST_F(SiteCatalogFetchTest, TheSeededCatalogueKeepsEveryControlHostOnLoopback) {
    ASSERT_TRUE(fetched(false));
    // The seeded sites are usable, so the probes and the tunnel's control hosts take them in.
    Endpoints addresses(settings, catalog, service->addresses());
    const auto sites = addresses.knownSites();
    // Keeps the loop below from passing without having checked a site.
    EXPECT_GT(sites.size(), 2u);
    for (const std::string& site : sites) {
        for (const std::string& base : addresses.paymenterCandidates(site)) {
            EXPECT_TRUE(isLoopbackHost(QUrl(QString::fromStdString(base)).host().toStdString()))
                << site << " " << base;
        }
    }
    for (const std::string& host : addresses.controlPlaneHosts()) {
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    }
}

TEST_F(SiteCatalogFetchTest, ANotFoundStopsEveryFetchForSixHoursAndKeepsTheCatalogue) {
    script({sitesAnswer(200, kOneSite)});
    ASSERT_TRUE(fetched(false));
    clock.advance(1800s);
    script({sitesAnswer(404, R"({"error":"not_found"})")});
    ASSERT_TRUE(fetched(false));
    EXPECT_EQ(ids(catalog.catalog()), std::vector<std::string>{"pl"});
    EXPECT_TRUE(catalog.find("pl"));

    // The list on offer is now empty, so the first fetch let through shows itself by clearing
    // "pl". The body has no version and is accepted all the same.
    script({sitesAnswer(200, R"({"sites":[]})")});
    clock.advance(60s);
    EXPECT_FALSE(fetched(true));
    // 60 s plus 21539 s is 21599 s after the 404, one second short of six hours, and even a forced
    // call is refused.
    clock.advance(21600s - 61s);
    EXPECT_FALSE(fetched(true));
    EXPECT_FALSE(fetched(false));
    clock.advance(1s);
    EXPECT_TRUE(fetched(false));
    EXPECT_TRUE(catalog.catalog().sites.empty());
}

TEST_F(SiteCatalogFetchTest, AForcedFetchNeedsSixtySecondsSinceTheLastStart) {
    ASSERT_TRUE(fetched(false));
    clock.advance(59s);
    EXPECT_FALSE(fetched(true));
    clock.advance(1s);
    EXPECT_FALSE(fetched(false));
    // The unforced pause after a catalogue still runs, but a forced call does not wait for it.
    EXPECT_TRUE(fetched(true));
    // The forced fetch just made is now the last start, so the sixty seconds begin again.
    EXPECT_FALSE(fetched(true));
}

TEST_F(SiteCatalogFetchTest, AFailedFetchKeepsTheCatalogueAndAllowsTheNextAfterFiveMinutes) {
    struct Case {
        const char* name;
        Rule rule;
    };
    // The first two are HTTP 200 with a body that must be refused whole: a version has to be text,
    // and sites has to be present.
    const Case cases[] = {
        {"a version that is a number", sitesAnswer(200, R"({"version":3,"sites":[]})")},
        {"no sites", sitesAnswer(200, R"({"version":"3"})")},
        {"a server error", sitesAnswer(500, R"({"error":"internal"})")},
        {"a dead status", sitesAnswer(521, "")},
        {"no answer", sitesAction(Rule::Action::close)},
    };
    script({sitesAnswer(200, kOneSite)});
    ASSERT_TRUE(fetched(false));
    const auto stored = settings->data("site_catalog");
    clock.advance(1800s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script({c.rule});
        ASSERT_TRUE(fetched(false));
        EXPECT_EQ(ids(catalog.catalog()), std::vector<std::string>{"pl"});
        EXPECT_EQ(settings->data("site_catalog"), stored);
        // Refused at 299 s, allowed at 300 s. The last second also leaves a fetch open for the
        // next case and for the check after the loop.
        clock.advance(299s);
        EXPECT_FALSE(fetched(false));
        clock.advance(1s);
    }
    // Without rules the service gives its seeded catalogue, which replaces the stored one.
    script({});
    EXPECT_TRUE(fetched(false));
    EXPECT_NE(settings->data("site_catalog"), stored);
}

TEST_F(SiteCatalogFetchTest, AnEmptySiteListEmptiesTheCatalogueAndWaitsHalfAnHour) {
    script({sitesAnswer(200, kOneSite)});
    ASSERT_TRUE(fetched(false));
    catalog.rememberSnapshot("pl");
    clock.advance(1800s);
    script({sitesAnswer(200, R"({"version":"4","sites":[]})")});
    ASSERT_TRUE(fetched(false));
    EXPECT_TRUE(catalog.catalog().sites.empty());
    // A new SiteCatalog over the same settings reads the saved copy, so the empty list was stored
    // and not just held in memory.
    EXPECT_EQ(SiteCatalog(settings).catalog(), catalog.catalog());
    // The snapshot keeps the site resolving.
    EXPECT_TRUE(catalog.find("pl"));
    clock.advance(1799s);
    EXPECT_FALSE(fetched(false));
    clock.advance(1s);
    EXPECT_TRUE(fetched(false));
}

TEST_F(SiteCatalogFetchTest, ASlowFetchLetsEachCallerGoAfterSixSecondsAndLandsLater) {
    // The reply is held until the test hands it over; no real time is involved.
    core::Completion<std::optional<SiteCatalogFetch::Reply>> reply;
    int calls = 0;
    // The lambda's copy of reply shares its state with the test's own, so set() below completes
    // this wait.
    SiteCatalogFetch slow(catalog, clock, [&calls, reply](core::CancelToken) {
        ++calls;
        return reply.wait();
    });

    auto first = slow.refresh(false);
    // The second caller joins at 3 s, so its six seconds end at 9 s, while the first caller's end
    // at 6 s.
    clock.advance(3s);
    auto second = slow.refresh(true);
    EXPECT_FALSE(first.isReady());
    clock.advance(3s);
    ASSERT_TRUE(pumpUntil([&] { return first.isReady(); }));
    EXPECT_FALSE(second.isReady());
    clock.advance(3s);
    ASSERT_TRUE(pumpUntil([&] { return second.isReady(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(catalog.catalog().sites.empty());

    reply.set(SiteCatalogFetch::Reply{200, kOneSite});
    ASSERT_TRUE(pumpUntil([&] { return !catalog.catalog().sites.empty(); }));
    EXPECT_EQ(ids(catalog.catalog()), std::vector<std::string>{"pl"});
    // The pause counts from the fetch's start.
    clock.advance(1800s - 9s - 1s);
    QCoro::waitFor(slow.refresh(false));
    EXPECT_EQ(calls, 1);
    clock.advance(1s);
    QCoro::waitFor(slow.refresh(false));
    EXPECT_EQ(calls, 2);
}

TEST_F(SiteCatalogFetchTest, AFetchStillRunningWhenItsOwnerGoesIsAbortedAndAppliesNothing) {
    script({sitesAction(Rule::Action::hang)});
    // Declared outside the block so that the caller's task outlives the fetcher it waits on.
    std::optional<QCoro::Task<>> waiting;
    {
        SiteCatalogFetch leaving(catalog, clock, viaApi());
        waiting.emplace(leaving.refresh(false));
        // The request must have arrived before the owner goes, or there would be no running
        // exchange to abort.
        ASSERT_TRUE(pumpUntil([] { return gets() == 1; }));
    }
    // No time passes: only the cancellation ends the exchange, and the caller goes with it.
    ASSERT_TRUE(pumpUntil([&] { return waiting->isReady(); }));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(catalog.catalog().sites.empty());
}

}  // namespace
}  // namespace nimbra::data
