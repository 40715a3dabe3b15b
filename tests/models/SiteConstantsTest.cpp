/*
 * Checks how a site id becomes a site configuration and a currency, using the catalogue cases in
 * site_catalog.json. Constants looks sites up through a process-wide catalogue, so tests that need
 * one hold a CatalogScope, which installs it on construction and removes it at the end. Built-in
 * sites are resolved first, then the catalogue's sites, and an id that leads to neither ends at
 * the EU site.
 */
#include "App/Data/Models/Constants.hpp"

#include <gtest/gtest.h>

#include "App/Data/Models/SiteCatalogProvider.hpp"
#include "App/Data/Models/SiteCatalogRules.hpp"
#include "tests/models/Fixtures.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

// Loaded during static initialization, before any test runs, and shared read-only by the tests.
const Json kSiteCases = modelFixture("site_catalog.json");

TEST(SiteCatalogRulesMacConfig, TableOfSites) {
    for (const auto& c : kSiteCases["macConfig"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        const auto site =
            c["site"].is_null() ? std::nullopt : std::optional(CatalogSite::decode(c["site"]));
        const auto config = SiteCatalogRules::macConfig(site);
        // A null expectation means that the site gives no configuration. The loop must move on
        // here, because the code below reads members of the expected object.
        if (c["out"].is_null()) {
            EXPECT_FALSE(config);
            continue;
        }
        const auto& out = c["out"];
        EXPECT_EQ(config, (SiteConfig{out["id"], out["base"], out["client"], out["redirect"]}));
    }
}

// The catalogue of the fixture, plus a stored snapshot of the site "snap".
class CatalogScope {
public:
    // Stores three snapshots under "site_catalog_snapshot_" plus an id: "snap" is usable, "ru" has
    // the id of a built-in site, and "bad" lacks its id.
    CatalogScope() {
        std::vector<CatalogSite> sites;
        for (const auto& site : kSiteCases["catalogue"]) {
            sites.push_back(CatalogSite::decode(site));
        }
        auto store = std::make_shared<InMemoryKeyValueStore>();
        store->setData("site_catalog_snapshot_snap", R"({"id": "snap", "profile": "ru"})");
        store->setData("site_catalog_snapshot_ru", R"({"id": "ru", "currency": "USD"})");
        store->setData("site_catalog_snapshot_bad", R"({"profile": "ru"})");
        catalog = std::make_shared<SnapshotSiteCatalog>(std::move(sites), store);
        setSiteCatalog(catalog);
    }
    // Clears the global catalogue even when a test returns early, so later tests do not see this
    // one.
    ~CatalogScope() { setSiteCatalog(nullptr); }

    std::shared_ptr<SnapshotSiteCatalog> catalog;
};

TEST(SiteCatalogFind, CatalogueThenSnapshotsOfNonBuiltinSites) {
    CatalogScope scope;
    // The currency comes back as stored, blanks included; find does not tidy it.
    EXPECT_EQ(scope.catalog->find("kz")->currency, " kzt ");
    EXPECT_EQ(scope.catalog->find("snap")->profile, "ru");
    // A snapshot for "ru" is in the store, yet find ignores it because the id is built in.
    EXPECT_FALSE(scope.catalog->find("ru"));
    EXPECT_FALSE(scope.catalog->find("bad"));
    EXPECT_FALSE(scope.catalog->find("none"));
}

TEST(SiteConstants, SiteResolvesBuiltinsCatalogueSitesAndFallsBackToEu) {
    CatalogScope scope;
    EXPECT_EQ(Constants::site("ru"), Constants::ruSite());
    EXPECT_EQ(Constants::site("eu"), Constants::euSite());
    EXPECT_EQ(Constants::site("kz"), (SiteConfig{"kz", "https://kz.example", "kz-client",
                                                 "https://kz.example/oauth/app-callback"}));
    // "RU" is not the built-in site: the catalogue's entry of that id is used.
    EXPECT_EQ(Constants::site("RU").paymenterBase, "https://fake-ru.example");
    for (const char* id : {"am", "ge", "unknown", ""}) {
        EXPECT_EQ(Constants::site(id), Constants::euSite()) << id;
    }
    for (const SiteConfig& builtin : {Constants::euSite(), Constants::ruSite()}) {
        EXPECT_TRUE(builtin.paymenterBase.starts_with("https://"));
        // The redirect must stay on the site's own base address, so changing one means changing
        // the other.
        EXPECT_EQ(builtin.oauthRedirectURI, builtin.paymenterBase + "/oauth/app-callback");
    }
    EXPECT_EQ(Constants::ruSite().oauthClientId, "5b9f2c40-d7e3-4a18-96fb-3c0e2d4b71a5");
}

TEST(SiteConstants, SiteCurrency) {
    CatalogScope scope;
    for (const auto& c : kSiteCases["currency"]) {
        EXPECT_EQ(Constants::siteCurrency(c["id"].get<std::string>()), c["out"]) << c.dump();
    }
}

TEST(SiteConstants, AppVersionWithoutBuildInformation) {
    // The order matters: this first call fixes the version for the whole process, and the later
    // setter no longer has an effect. A call to setBundleShortVersion earlier in the same process
    // would break this expectation.
    EXPECT_EQ(Constants::appVersion(), "0.0.0");
    Constants::setBundleShortVersion("1.2.3");
    EXPECT_EQ(Constants::appVersion(), "0.0.0") << "read once on first use";
}

}  // namespace
}  // namespace nimbra::data
