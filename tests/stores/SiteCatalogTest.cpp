/*
 * Checks how the site catalogue is loaded, replaced and looked up when it is backed by a key-value
 * store. Each test seeds raw JSON under the catalogue and snapshot keys of an in-memory store,
 * drives the catalogue, then reads the same store to see what was written. A lookup uses the
 * current catalogue and can fall back to a snapshot kept per site. Seeding the catalogue key has
 * to come before the first read, because an instance loads it just once.
 */
#include "App/Data/SiteCatalog.hpp"

#include "App/Data/Models/SiteCatalogRules.hpp"

#include <gtest/gtest.h>

namespace nimbra::data {
namespace {

// Only `de` has a `macos` client, so it alone is listed by `siteIds`, while `find` still resolves
// `kz`.
constexpr const char* kReply = R"({"version": "2", "sites": [
    {"id": "de", "currency": "EUR", "paymenter_base": "https://de.example",
     "oauth": {"macos": {"client_id": "c", "redirect_uri": "https://de.example/cb"}}},
    {"id": "kz", "currency": "KZT"}]})";

class SiteCatalogTest : public ::testing::Test {
protected:
    // Declared before `catalog`, whose initializer uses it: members are initialized in declaration
    // order.
    std::shared_ptr<InMemoryKeyValueStore> settings = std::make_shared<InMemoryKeyValueStore>();
    SiteCatalog catalog{settings};
};

TEST_F(SiteCatalogTest, StoredCatalogueIsReadOnceAndCorruptionGivesEmpty) {
    settings->setData("site_catalog", "{not json");
    EXPECT_EQ(catalog.catalog(), SitesCatalog{});
    settings->setData("site_catalog", R"({"sites": [{"id": "de"}]})");
    EXPECT_EQ(catalog.catalog(), SitesCatalog{}) << "the store is read at most once";
    EXPECT_FALSE(catalog.find("de"));

    // Same store, new instance: this shows that the earlier empty answer came from memory and not
    // from the stored JSON.
    SiteCatalog fresh(settings);
    EXPECT_EQ(fresh.find("de")->id, "de");
}

TEST_F(SiteCatalogTest, AdoptReplacesMemoryAndStoreAndRewritesExistingSnapshots) {
    settings->setData("site_catalog_snapshot_de", R"({"id": "de", "currency": "OLD"})");
    settings->setData("site_catalog_snapshot_gone", R"({"id": "gone", "currency": "GON"})");
    ASSERT_TRUE(catalog.adoptBody(kReply));

    EXPECT_EQ(catalog.catalog().version, "2");
    EXPECT_EQ(SiteCatalog(settings).catalog(), catalog.catalog()) << "stored too";
    EXPECT_EQ(catalog.siteIds(), std::vector<std::string>{"de"}) << "kz has no desktop client";
    EXPECT_EQ(catalog.find("kz")->currency, "KZT") << "still found for its currency";
    EXPECT_EQ(Json::parse(*settings->data("site_catalog_snapshot_de"))["currency"], "EUR");
    EXPECT_FALSE(settings->data("site_catalog_snapshot_kz")) << "no new snapshot from a fetch";
    EXPECT_EQ(catalog.find("gone")->currency, "GON") << "a site that left resolves by snapshot";

    // The numeric `version` is all that sets this apart from the reply accepted below, so a wrong
    // version refuses the reply but a missing one does not.
    EXPECT_FALSE(catalog.adoptBody(R"({"version": 3, "sites": []})"));
    EXPECT_EQ(catalog.catalog().version, "2") << "an unusable reply changes nothing";
    ASSERT_TRUE(catalog.adoptBody(R"({"sites": []})"));
    EXPECT_EQ(catalog.catalog(), SitesCatalog{});
    EXPECT_EQ(Json::parse(*settings->data("site_catalog")), Json::parse(R"({"sites": []})"));
}

TEST_F(SiteCatalogTest, SnapshotsOnlyOfCatalogueSitesAndNeverOfBuiltinOnes) {
    settings->setData("site_catalog_snapshot_am", R"({"id": "am", "currency": "AMD"})");
    settings->setData("site_catalog_snapshot_ru", R"({"id": "ru"})");
    catalog.adopt(*SiteCatalogRules::parse(kReply));

    catalog.rememberSnapshot("am");
    EXPECT_EQ(catalog.find("am")->currency, "AMD") << "the older snapshot stays";
    catalog.rememberSnapshot("kz");
    EXPECT_EQ(Json::parse(*settings->data("site_catalog_snapshot_kz"))["id"], "kz");
    catalog.rememberSnapshot("eu");
    EXPECT_FALSE(settings->data("site_catalog_snapshot_eu"));
    // A snapshot for `ru` is in the store, yet it is ignored, unlike the one for `am`.
    EXPECT_FALSE(catalog.find("ru"));
    EXPECT_FALSE(catalog.find("eu"));
}

}  // namespace
}  // namespace nimbra::data
