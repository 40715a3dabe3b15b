/*
 * Pins down how service addresses are chosen for a site. Replies given to apply() are merged into
 * a stored configuration per site, and the candidate lists are read from it, with the catalogue
 * and the built-in addresses to fall back on. The first candidate is used unless an active choice
 * that is still listed replaces it. Catalogue and endpoints share one in-memory store, and some
 * tests write to it directly to play a configuration that did not pass through apply(). The
 * backend depends on the current site, so the order of apply() and setCurrentSiteHint() matters.
 */
#include "App/Data/Endpoints.hpp"

#include <gtest/gtest.h>

#include "App/Data/SiteCatalog.hpp"

namespace nimbra::data {
namespace {

using Strings = std::vector<std::string>;

const std::string kApi = "https://api.nimbra-vpn.eu";
const std::string kEdge = "https://edge.nimbra-vpn.net";
const std::string kEu = "https://my.nimbra-vpn.eu";
const std::string kRu = "https://my.nimbra-vpn.ru";

// One usable catalogue site "de", one without a desktop client "xx".
constexpr const char* kCatalogue = R"({"sites": [
    {"id": "de", "paymenter_base": "https://DE.example/",
     "oauth": {"macos": {"client_id": "c", "redirect_uri": "https://de.example/cb"}}},
    {"id": "xx", "paymenter_base": "https://xx.example"}]})";

AppConfig configOf(const char* json) {
    return AppConfig::decode(Json::parse(json));
}

class EndpointsTest : public ::testing::Test {
protected:
    // This body runs after the members below are built, so the catalogue reaches them only because
    // the store is read again at the time of a call.
    EndpointsTest() { settings->setData("site_catalog", Json::parse(kCatalogue).dump()); }

    // Gives a JSON null when nothing is stored for the site, so a missing entry compares unequal
    // to an empty object.
    Json stored(const std::string& site) const {
        return Json::parse(settings->data("endpoints_config_" + site).value_or("null"));
    }

    // Members are built in the order they are declared: the store has to come before the
    // catalogue, and both before the endpoints that take them.
    std::shared_ptr<InMemoryKeyValueStore> settings = std::make_shared<InMemoryKeyValueStore>();
    SiteCatalog catalog{settings};
    Endpoints endpoints{settings, catalog, ServiceAddresses::production()};
};

TEST_F(EndpointsTest, NothingStoredGivesTheBuiltinAddresses) {
    EXPECT_EQ(endpoints.backendCandidates(), (Strings{kApi, kEdge}));
    EXPECT_EQ(endpoints.backendBase(), kApi);
    EXPECT_EQ(endpoints.primaryBackendV1(), kApi + "/v1");
    EXPECT_EQ(endpoints.paymenterCandidates("eu"), Strings{kEu});
    EXPECT_EQ(endpoints.paymenterCandidates("ru"), Strings{kRu});
    // The slash at the end of the catalogue address is dropped, but the upper case of the host is
    // kept.
    EXPECT_EQ(endpoints.paymenterCandidates("de"), Strings{"https://DE.example"});
    EXPECT_EQ(endpoints.paymenterCandidates("xx"), Strings{kEu}) << "no desktop configuration";
    EXPECT_EQ(endpoints.paymenterBase("unknown"), kEu);
    EXPECT_EQ(endpoints.knownSites(), (Strings{"eu", "ru", "de"}));
    endpoints.setCurrentSiteHint("de");
    EXPECT_EQ(endpoints.knownSites(), (Strings{"eu", "ru", "de"}));
    endpoints.setCurrentSiteHint("zz");
    EXPECT_EQ(endpoints.knownSites(), (Strings{"eu", "ru", "de", "zz"}));
}

TEST_F(EndpointsTest, ApplyMergesGroupByGroupAndNeverWithdrawsOne) {
    endpoints.apply("eu", configOf(R"({"poll_after_sec": 60, "polling": {"balance": 30},
        "service_tunnels": [1],
        "endpoints": {"backend": {"primary": "https://b1.example", "proxies": ["https://b2.example"]},
                      "paymenter": {"primary": "https://p1.example"}}})"));
    // "service_tunnels" is not stored, and the paymenter group that came without proxies is stored
    // with an empty list.
    EXPECT_EQ(stored("eu"), Json::parse(R"({"poll_after_sec": 60, "polling": {"balance": 30},
        "endpoints": {"backend": {"primary": "https://b1.example", "proxies": ["https://b2.example"]},
                      "paymenter": {"primary": "https://p1.example", "proxies": []}}})"));
    EXPECT_EQ(endpoints.backendCandidates(), (Strings{"https://b1.example", "https://b2.example"}));
    EXPECT_EQ(endpoints.paymenterCandidates("eu"), Strings{"https://p1.example"});

    // A backend without a primary and a reply without polling: the stored group stays, the poll
    // periods go, the poll hint is kept.
    endpoints.apply("eu", configOf(R"({"endpoints": {"backend": {"proxies": ["https://b9.example"]},
        "paymenter": {"primary": "https://p2.example", "proxies": ["https://p3.example"]}}})"));
    EXPECT_EQ(stored("eu"), Json::parse(R"({"poll_after_sec": 60,
        "endpoints": {"backend": {"primary": "https://b1.example", "proxies": ["https://b2.example"]},
                      "paymenter": {"primary": "https://p2.example", "proxies": ["https://p3.example"]}}})"));

    // A malformed paymenter loses the whole endpoints member: both stored groups stay.
    endpoints.apply("eu", configOf(R"({"endpoints": {"backend": {"primary": "https://b5.example"},
        "paymenter": "https://p5.example"}})"));
    EXPECT_EQ(endpoints.backendCandidates(), (Strings{"https://b1.example", "https://b2.example"}));
    EXPECT_EQ(endpoints.paymenterCandidates("eu"),
              (Strings{"https://p2.example", "https://p3.example"}));
    EXPECT_TRUE(stored("ru").is_null()) << "other sites are not touched";
}

TEST_F(EndpointsTest, FirstReplyWithoutPrimariesKeepsTheBuiltinAddresses) {
    endpoints.apply("eu", configOf(R"({"endpoints": {"backend": {"proxies": ["https://b2.example"]},
        "paymenter": {"proxies": ["https://p2.example"]}}})"));
    // Neither group had a primary and nothing was stored before, so an empty "endpoints" object is
    // left and the proxies are not kept on their own.
    EXPECT_EQ(stored("eu"), Json::parse(R"({"endpoints": {}})"));
    EXPECT_EQ(endpoints.backendCandidates(), (Strings{kApi, kEdge}));
    // A stored paymenter group without a primary is ignored with its proxies.
    settings->setData("endpoints_config_eu",
                      R"({"endpoints": {"paymenter": {"proxies": ["https://p2.example"]}}})");
    EXPECT_EQ(endpoints.paymenterCandidates("eu"), Strings{kEu});
}

TEST_F(EndpointsTest, BackendFollowsTheCurrentSite) {
    endpoints.apply(
        "ru", configOf(R"({"endpoints": {"backend": {"primary": "https://ru-api.example"}}})"));
    // apply() also makes its site the current one, which is why the backend changes without a call
    // to setCurrentSiteHint().
    EXPECT_EQ(endpoints.currentSiteHint(), "ru");
    EXPECT_EQ(endpoints.backendBase(), "https://ru-api.example");
    endpoints.setCurrentSiteHint("eu");
    EXPECT_EQ(endpoints.backendBase(), kApi);
}

TEST_F(EndpointsTest, ActiveChoicesHoldWhileTheyAreCandidates) {
    endpoints.setActiveBackend(kEdge);
    endpoints.setActivePaymenter("eu", "https://gone.example");
    EXPECT_EQ(endpoints.backendBase(), kEdge);
    EXPECT_EQ(endpoints.paymenterBase("eu"), kEu) << "not a candidate: ignored";
    EXPECT_EQ(endpoints.activePaymenter("eu"), "https://gone.example") << "but not removed here";
    EXPECT_EQ(endpoints.primaryBackendV1(), kApi + "/v1");

    // The new reply lists the edge address as a proxy, so the active backend outlives it, although
    // b1 is now the first candidate. The active paymenter is in neither p1 nor p2, so apply()
    // removes it.
    endpoints.apply("eu", configOf(R"({"endpoints": {
        "backend": {"primary": "https://b1.example", "proxies": ["https://edge.nimbra-vpn.net"]},
        "paymenter": {"primary": "https://p1.example", "proxies": ["https://p2.example"]}}})"));
    EXPECT_EQ(endpoints.backendBase(), kEdge) << "still listed";
    EXPECT_FALSE(endpoints.activePaymenter("eu"));

    endpoints.setActivePaymenter("eu", "https://p2.example");
    // This address is not a candidate for "ru". It is set to show that a reply for "eu" clears
    // stale choices of its own site only.
    endpoints.setActivePaymenter("ru", "https://p2.example");
    EXPECT_EQ(endpoints.paymenterBase("eu"), "https://p2.example");
    // The backend group is replaced as a whole, so the edge address is no longer listed and the
    // active backend goes. The reply has no paymenter group, so p2 stays a candidate and stays
    // active.
    endpoints.apply("eu",
                    configOf(R"({"endpoints": {"backend": {"primary": "https://b1.example"}}})"));
    EXPECT_FALSE(endpoints.activeBackend());
    EXPECT_EQ(endpoints.backendBase(), "https://b1.example");
    EXPECT_EQ(endpoints.activePaymenter("eu"), "https://p2.example") << "paymenter group kept";
    EXPECT_EQ(endpoints.activePaymenter("ru"), "https://p2.example") << "other site untouched";
}

TEST_F(EndpointsTest, PrimaryBackendV1DropsOneTrailingSlash) {
    for (const auto& [primary, v1] : {std::pair{"https://b.example/", "https://b.example/v1"},
                                      std::pair{"https://b.example//", "https://b.example//v1"}}) {
        // The text from dump() is a temporary that lives until the end of the full expression,
        // long enough for configOf() to parse it.
        endpoints.apply(
            "eu",
            configOf(Json{{"endpoints", {{"backend", {{"primary", primary}}}}}}.dump().c_str()));
        EXPECT_EQ(endpoints.primaryBackendV1(), v1);
    }
}

TEST(EndpointsHostOf, TakesTheTextAfterTheLastSchemeSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"api.example", "api.example"},
        {"https://api.example/", "api.example"},
        {"https://api.example//", "api.example/"},
        {"http://127.0.0.1:8080", "127.0.0.1:8080"},
        {"https://api.example/v1", "api.example/v1"},
        {"https://a.example/x?u=https://b.example/", "b.example"},
        {"", ""},
    };
    for (const auto& [address, host] : cases) {
        EXPECT_EQ(Endpoints::hostOf(address), host) << address;
    }
}

TEST_F(EndpointsTest, ControlPlaneHostsAreLowerCaseAndListedOnce) {
    settings->setData("endpoints_config_de", R"({"endpoints": {"paymenter":
        {"primary": "https://PAY.example", "proxies": ["https://pay.example:8443", "no-scheme.example"]}}})");
    endpoints.apply("eu", configOf(R"({"endpoints": {
        "backend": {"primary": "https://API.Example", "proxies": ["https://api.example/v1"]},
        "paymenter": {"primary": "https://pay.example"}}})"));
    // The current site is "eu" after apply(). Both backend addresses shrink to "api.example", and
    // the built-in edge host is listed although the stored group does not name it. "PAY.example"
    // and "pay.example:8443" from "de" equal the "eu" host once case and port are gone, and
    // "no-scheme.example" adds nothing.
    EXPECT_EQ(endpoints.controlPlaneHosts(),
              (Strings{"api.example", "edge.nimbra-vpn.net", "pay.example", "my.nimbra-vpn.ru"}));
}

TEST_F(EndpointsTest, CandidatesThatWouldCarryTokensInClearAreDropped) {
    endpoints.apply("eu", configOf(R"({"endpoints": {
        "backend": {"primary": "http://api.example", "proxies": ["https://b2.example"]},
        "paymenter": {"primary": "https://p1.example", "proxies": ["http://p2.example",
            "ftp://p3.example", "http://127.0.0.1:9000", "http://[::1]:9000", "HTTPS://p4.example"]}}})"));
    EXPECT_EQ(endpoints.backendCandidates(), (Strings{kApi, kEdge})) << "its primary dropped";
    // Plain http passes for the two loopback addresses, ftp does not, and the scheme is compared
    // without regard to case. The dropped entries leave the order of the others as it was.
    EXPECT_EQ(endpoints.paymenterCandidates("eu"),
              (Strings{"https://p1.example", "http://127.0.0.1:9000", "http://[::1]:9000",
                       "HTTPS://p4.example"}));
    // Also when they reach the store some other way.
    settings->setData("endpoints_config_ru", R"({"endpoints": {"paymenter":
        {"primary": "https://ok.example", "proxies": ["http://10.0.0.1"]}}})");
    EXPECT_EQ(endpoints.paymenterCandidates("ru"), Strings{"https://ok.example"});
    // A name that merely begins with "localhost" is not loopback, and https without a host is
    // refused too.
    EXPECT_FALSE(Endpoints::carriesTokensSafely("http://localhost.example"));
    EXPECT_FALSE(Endpoints::carriesTokensSafely("https://"));
}

TEST(EndpointsRedirected, LoopbackServiceAddressesAreUsable) {
    auto settings = std::make_shared<InMemoryKeyValueStore>();
    SiteCatalog catalog(settings);
    const auto addresses =
        ServiceAddresses::redirected(*ServiceBase::parse("http://127.0.0.1:18400"));
    Endpoints endpoints(settings, catalog, addresses);
    // The service ports are counted up from the given base: 18400 leads to 18401 and 18402 for the
    // backends and to 18406 for the "ru" paymenter.
    EXPECT_EQ(endpoints.backendCandidates(),
              (Strings{"http://127.0.0.1:18401", "http://127.0.0.1:18402"}));
    EXPECT_EQ(endpoints.paymenterBase("ru"), "http://127.0.0.1:18406");
    EXPECT_EQ(endpoints.controlPlaneHosts(), Strings{"127.0.0.1"});
}

}  // namespace
}  // namespace nimbra::data
