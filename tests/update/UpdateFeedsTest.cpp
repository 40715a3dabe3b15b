/*
 * Checks how feed addresses are built, how the other site is chosen and how the probe settles on a
 * site that answers. reachableSite asks the current site first and turns to the other only after a
 * failure, giving no site when both fail. The service is scripted before each run, and its request
 * log shows which sites were asked. The last test moves the manual clock to find the probe's time
 * limit.
 */
#include "App/Update/UpdateFeeds.hpp"

#include "App/Update/Appcast.hpp"

#include <QCoroTask>

#include "tests/update/UpdateFixture.hpp"

namespace nimbra::update::test {
namespace {

using FeedsTest = UpdateTest;

TEST_F(FeedsTest, ABaseEndingInSlashesGivesOneSlashBeforeUpdates) {
    auto addresses = service->addresses();
    const std::string base = addresses.siteEu;
    // Two slashes are added to the base, while the expected address uses the copy taken before, so
    // any slash left over would show.
    addresses.siteEu += "//";
    const data::Endpoints slashed{settings, catalog, addresses};
    EXPECT_EQ(UpdateFeeds::url(slashed, "eu"), base + "/updates/macos/appcast.xml");
}

TEST_F(FeedsTest, OtherSiteSwapsTheBuiltInSitesAndFollowsTheCatalogueProfile) {
    data::SitesCatalog sites;
    data::CatalogSite kz;
    kz.id = "kz";
    kz.profile = "ru";
    data::CatalogSite de;
    de.id = "de";
    de.profile = "eu";
    // A site without a profile. Like an identifier the catalogue does not know, it falls back to
    // eu.
    data::CatalogSite bare;
    bare.id = "bare";
    sites.sites = {kz, de, bare};
    catalog.adopt(sites);

    // The built-in sites give each other. A catalogue site gives the built-in site its profile
    // names, so kz with the profile ru leads to ru and de leads to eu.
    const std::pair<const char*, const char*> cases[] = {
        {"eu", "ru"}, {"ru", "eu"}, {"kz", "ru"}, {"de", "eu"}, {"bare", "eu"}, {"unknown", "eu"}};
    for (const auto& [site, other] : cases) {
        EXPECT_EQ(UpdateFeeds::otherSite(catalog, site), other) << site;
    }
}

TEST_F(FeedsTest, ReachableSiteProbesTheCurrentSiteThenTheOtherAndLogsTheFallBack) {
    // The comment's 1100 characters push the root element past the first 1024 bytes, where the
    // probe no longer finds it, although the document is well formed.
    const std::string late = "<?xml version=\"1.0\"?><!--" + std::string(1100, 'x') + "--><rss/>";
    // Starts well, but is more than a check would ever read: the probe does not take it all in.
    const std::string endless =
        "<rss version=\"2.0\"><!--" + std::string(maxFeedBytes, 'x') + "-->";
    struct Case {
        const char* name;
        std::vector<devservice::Rule> rules;
        std::optional<std::string> site;
        std::vector<std::string> lines;
        std::size_t ruProbes;
    };
    const Case cases[] = {
        {"eu answers", {}, "eu", {}, 0},
        {"eu fails, ru answers",
         {answer("site-eu", feedPath, 500)},
         "ru",
         {"update: eu feed unreachable — using the ru site"},
         1},
        {"<rss after byte 1024, upper-case RSS",
         {answer("site-eu", feedPath, 200, late),
          answer("site-ru", feedPath, 200, "<?xml version=\"1.0\"?><RSS version=\"2.0\"/>")},
         std::nullopt,
         {"update: feeds of both sites are unreachable"},
         1},
        {"a feed larger than a check reads",
         {answer("site-eu", feedPath, 200, endless)},
         "ru",
         {"update: eu feed unreachable — using the ru site"},
         1},
    };
    UpdateFeeds feeds({endpoints, catalog, log, clock});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the request log as well, so the counts below belong to this case alone.
        service->reset();
        log.clear();
        script(c.rules);
        auto picking = feeds.reachableSite();
        EXPECT_EQ(QCoro::waitFor(std::move(picking)), c.site);
        EXPECT_EQ(updateLines(), c.lines);
        EXPECT_EQ(feedRequests("site-eu"), 1u);
        // Zero when eu answers: the other site is not probed in advance.
        EXPECT_EQ(feedRequests("site-ru"), c.ruProbes);
        // GETs, never in parallel: eu's answer came before ru was asked.
        for (const auto& request : service->requests()) EXPECT_EQ(request.method, "GET");
    }
}

TEST_F(FeedsTest, TheProbeGivesUpAfterFourSeconds) {
    devservice::Rule hang;
    hang.role = "site-eu";
    hang.path = feedPath;
    // The request is accepted but never answered, so only the probe's own time limit can end it.
    hang.action = devservice::Rule::Action::hang;
    script({hang});
    UpdateFeeds feeds({endpoints, catalog, log, clock});
    auto picking = feeds.reachableSite();
    // The request must have arrived before the clock moves; otherwise the advance could come
    // before the limit has started to run.
    ASSERT_TRUE(nimbra::test::pumpUntil([] { return feedRequests("site-eu") > 0; }));
    clock.advance(std::chrono::milliseconds(3900));
    // The condition is never true, so this only runs the event loop for 50 real milliseconds and
    // lets a fallback that came too early show itself.
    nimbra::test::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(feedRequests("site-ru"), 0u);
    // 3900 and 100 milliseconds make exactly four seconds. The probe gives up on eu and goes on to
    // ru, which answers.
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(QCoro::waitFor(std::move(picking)), "ru");
}

}  // namespace
}  // namespace nimbra::update::test
