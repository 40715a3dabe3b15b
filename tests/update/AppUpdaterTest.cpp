/*
 * Runs the update driver against a local service's feeds on a manual clock and watches it through
 * feed requests, log lines, signals and the bridge's state. A user's check first probes for a site
 * that answers and then lets the engine fetch the feed itself, while a scheduled check goes
 * straight to the engine. An offer made to the user keeps the session open until choose is called.
 * Tests start or advance the work first and drain it before they count anything, since requests
 * and cycle ends arrive asynchronously.
 */
#include "App/Update/AppUpdater.hpp"

#include <QSignalSpy>

#include "tests/update/UpdateFeedFixture.hpp"

namespace nimbra::update::test {
namespace {

using namespace std::chrono_literals;
using Code = UpdateEngine::Code;
using Kind = UpdateEngine::CheckKind;

class AppUpdaterTest : public AppUpdaterFixture {
protected:
    // Builds an error in the engine's own domain, so a test can hand a cycle end to the bridge
    // without causing the failure.
    static UpdateEngine::Error error(Code code) {
        return UpdateEngine::Error{UpdateEngine::errorDomain, static_cast<int>(code)};
    }
};

TEST_F(AppUpdaterTest, PressingCheckTwiceStartsOneProbeAndOneCheck) {
    auto updater = make();
    QSignalSpy offers(&updater->engine(), &UpdateEngine::updateAvailable);
    EXPECT_TRUE(updater->canCheckForUpdates());
    updater->checkForUpdates();
    EXPECT_TRUE(updater->probing());
    // This press falls while the probe is still running. Had it started work of its own, the feed
    // would see more than two requests and the offer could come twice.
    updater->checkForUpdates();
    drain(*updater);

    // The probe and the engine's own request.
    EXPECT_EQ(feedRequests("site-eu"), 2u);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers[0][0].toString(), "1.0.0");
    EXPECT_EQ(updater->availableVersion(), "1.0.0");
    EXPECT_EQ(updateLines(), std::vector<std::string>{"update: version 1.0.0 is available"});
    // The offer waits for the user: no further check meanwhile.
    EXPECT_FALSE(updater->canCheckForUpdates());
    // Choosing later ends the session and so allows checks again, but the version stays known; the
    // next test shows that skipping clears it.
    updater->engine().choose(UpdateEngine::Choice::later);
    EXPECT_TRUE(updater->canCheckForUpdates());
    EXPECT_EQ(updater->availableVersion(), "1.0.0");
}

TEST_F(AppUpdaterTest, TheUsersCheckRunsAgainstTheSiteThatAnswersAndTheNextStartsFromTheCurrent) {
    script({answer("site-eu", feedPath, 503)});
    auto updater = make();
    updater->checkForUpdates();
    drain(*updater);
    // The failed probe is all the eu site sees. The ru site gets two requests, its own probe and
    // then the engine's check.
    EXPECT_EQ(feedRequests("site-eu"), 1u);
    EXPECT_EQ(feedRequests("site-ru"), 2u);
    // Only the first line is compared, because the offer found on the ru site writes its own line
    // after it.
    EXPECT_EQ(updateLines().front(), "update: eu feed unreachable — using the ru site");
    updater->engine().choose(UpdateEngine::Choice::skip);
    // The fallback holds for one cycle only. With feedSite empty again, feedUrl returns to the eu
    // site, although that site failed a moment ago.
    EXPECT_FALSE(updater->bridge().feedSite);
    EXPECT_EQ(updater->bridge().feedUrl(updater->engine()),
              endpoints.paymenterBase("eu") + feedPath);
    // Skipping clears the known version.
    drain(*updater);
    EXPECT_EQ(updater->availableVersion(), std::nullopt);
}

TEST_F(AppUpdaterTest, NothingNewerClearsTheVersionWithoutALogLine) {
    // The running version equals the one in the feed, so the check succeeds with nothing to offer
    // and leaves no session open.
    auto updater = make("1.0.0");
    QSignalSpy none(&updater->engine(), &UpdateEngine::noUpdateFound);
    updater->checkForUpdates();
    drain(*updater);
    EXPECT_EQ(none.size(), 1);
    EXPECT_EQ(updater->availableVersion(), std::nullopt);
    EXPECT_TRUE(updateLines().empty());
    EXPECT_TRUE(updater->canCheckForUpdates());
}

TEST_F(AppUpdaterTest, AutomaticChecksAreWrittenOnlyWhenTheyChange) {
    auto updater = make();
    QSignalSpy changed(updater.get(), &AppUpdater::automaticallyChecksChanged);
    EXPECT_TRUE(updater->automaticallyChecks());
    updater->setAutomaticallyChecks(false);
    // Setting the same value again must neither write nor signal: two calls with false give one
    // write and one signal.
    updater->setAutomaticallyChecks(false);
    EXPECT_EQ(settings->writes[std::string(app::keys::automaticChecksKey)], 1);
    EXPECT_EQ(settings->boolean(app::keys::automaticChecksKey), false);
    EXPECT_EQ(changed.size(), 1);
    updater->setAutomaticallyChecks(true);
    EXPECT_EQ(settings->writes[std::string(app::keys::automaticChecksKey)], 2);
    // A new updater reads the stored setting.
    updater->setAutomaticallyChecks(false);
    // The second updater is built on the same settings store, so it can only know the value from
    // what the first one wrote.
    EXPECT_FALSE(make()->automaticallyChecks());
    // Changed elsewhere, the driver follows at once.
    const auto before = changed.size();
    // The change goes past the updater, through the shared preferences. The signal count is taken
    // relative to the calls made above.
    preferences.setAutomaticUpdateChecks(true);
    EXPECT_TRUE(updater->automaticallyChecks());
    EXPECT_EQ(changed.size(), before + 1);
}

TEST_F(AppUpdaterTest, AScheduledCheckRunsOnTheClockAndLeavesItsOfferToTheBanner) {
    auto updater = make();
    QSignalSpy offers(&updater->engine(), &UpdateEngine::updateAvailable);
    clock.advance(UpdateEngine::firstCheckDelay);
    drain(*updater);
    // One request, where a user's check makes two: the scheduled check does not probe first.
    EXPECT_EQ(feedRequests("site-eu"), 1u);
    // The engine emits no updateAvailable for a scheduled find. The version is known all the same,
    // and since no session waits for an answer the user can still start a check.
    EXPECT_EQ(offers.size(), 0);
    EXPECT_EQ(updater->availableVersion(), "1.0.0");
    EXPECT_TRUE(updater->canCheckForUpdates());
    // The next one a day later.
    clock.advance(std::chrono::duration_cast<core::Clock::Duration>(UpdateEngine::defaultInterval) -
                  1s);
    drain(*updater);
    EXPECT_EQ(feedRequests("site-eu"), 1u);
    clock.advance(1s);
    drain(*updater);
    EXPECT_EQ(feedRequests("site-eu"), 2u);
}

TEST_F(AppUpdaterTest, AFailedScheduledCheckIsRepeatedOnceOnTheOtherSite) {
    script({answer("site-eu", feedPath, 500), answer("site-ru", feedPath, 404)});
    auto updater = make();
    // Starts a scheduled check at once, without waiting for the clock.
    updater->engine().checkInBackground();
    drain(*updater);
    EXPECT_EQ(updateLines(), std::vector<std::string>{
                                 "update: feed of the eu site failed (2) — checking the ru site"});
    // The other site is chosen as soon as the eu cycle ends, but nothing is asked of it until one
    // retryStep has passed on the clock.
    EXPECT_EQ(updater->bridge().feedSite, "ru");
    EXPECT_EQ(feedRequests("site-ru"), 0u);

    clock.advance(UpdaterBridge::retryStep);
    drain(*updater);
    EXPECT_EQ(feedRequests("site-ru"), 1u);
    const std::vector<std::string> lines{
        "update: feed of the eu site failed (2) — checking the ru site",
        "update: feed of the ru site failed (2)"};
    EXPECT_EQ(updateLines(), lines);
    // Both fields are cleared after the second failure, so the next cycle starts from the current
    // site with its one repeat available again.
    EXPECT_FALSE(updater->bridge().triedOtherSite);
    EXPECT_FALSE(updater->bridge().feedSite);

    // No third check.
    clock.advance(10s);
    drain(*updater);
    // One request to each site. Ten more seconds on the clock bring no further attempt.
    EXPECT_EQ(feedRequests("site-eu") + feedRequests("site-ru"), 2u);
}

TEST_F(AppUpdaterTest, TheRepeatWaitsForTheSessionInProgressToEnd) {
    auto updater = make();
    updater->checkForUpdates();
    drain(*updater);
    ASSERT_TRUE(updater->engine().sessionInProgress());
    // The scheduled failure is reported by hand while the user's offer is still open, a timing
    // that would be hard to reach through the feed.
    updater->bridge().cycleEnded(updater->engine(), Kind::scheduled, error(Code::feedUnreachable));
    // Both sites are counted together, because the repeat may go to the current site once the
    // session's end has emptied the chosen one.
    const auto feeds = [] { return feedRequests("site-eu") + feedRequests("site-ru"); };
    const std::size_t before = feeds();
    // Advanced in single steps, so that a repeat which puts itself off one step at a time gets
    // five chances to run too early.
    for (int step = 0; step < 5; ++step) clock.advance(UpdaterBridge::retryStep);
    drain(*updater);
    EXPECT_EQ(feeds(), before);

    // The user's session ends (its own cycle end empties the site chosen for the repeat).
    updater->engine().choose(UpdateEngine::Choice::later);
    clock.advance(UpdaterBridge::retryStep);
    drain(*updater);
    EXPECT_EQ(feeds(), before + 1);
}

TEST_F(AppUpdaterTest, CycleEndsAreLoggedByTheirKind) {
    struct Case {
        Kind kind;
        std::optional<UpdateEngine::Error> error;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {Kind::scheduled, std::nullopt, std::nullopt},
        {Kind::scheduled, error(Code::noUpdate), std::nullopt},
        {Kind::userInitiated, error(Code::feedUnreadable),
         "update: feed of the eu site failed (3)"},
        {Kind::scheduled, error(Code::downloadFailed), "update: check ended with NimbraUpdate 5"},
        {Kind::userInitiated, UpdateEngine::Error{"URLError", -1001},
         "update: check ended with URLError -1001"},
    };
    auto updater = make();
    for (const Case& c : cases) {
        log.clear();
        // Set anew for each case because cycleEnded clears it. With the other site already tried,
        // a feed failure is final: code 3 logs only the failure, without the words about checking
        // the ru site.
        updater->bridge().triedOtherSite = true;
        updater->bridge().cycleEnded(updater->engine(), c.kind, c.error);
        const auto lines = updateLines();
        // A case without a line expects silence: a clean end and noUpdate log nothing. Feed errors
        // name the site, while others name the domain and the code, such as NimbraUpdate 5.
        EXPECT_EQ(lines.empty() ? std::nullopt : std::optional(lines.front()), c.line);
        EXPECT_FALSE(updater->bridge().triedOtherSite);
        EXPECT_FALSE(updater->bridge().feedSite);
    }
}

}  // namespace
}  // namespace nimbra::update::test
