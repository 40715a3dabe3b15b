/*
 * Runs the state object through start-up, token refresh, sign-in and sign-out against the local
 * service and a scripted daemon, then reads the outcome from the phase, the stores, the journal
 * and the service's request log. Where a test needs what a previous run left, it stores that
 * before the object is built. Rules that shape a reply must be set before the request they concern
 * goes out. Background work moves on only while the event loop turns: pumpUntil() turns it with
 * the clock still, and runUntil() also moves the clock 100 ms a turn, so the choice between them
 * decides whether timers and time-outs can fire.
 */
#include "tests/app/AppStateFixture.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QSignalSpy>

#include "App/AppServices.hpp"
#include "App/Core/Completion.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tests/vpn/FakeDaemon.hpp"
#include "tools/nimbra-devservice/DevService.hpp"
#include "tools/nimbra-headless/DemoSignIn.hpp"

namespace nimbra::app {
namespace {

using namespace std::chrono_literals;
using namespace test;
using data::Json;
using Phase = RootState::Phase;
using nimbra::test::pumpUntil;
using vpn::test::FakeDaemon;

TEST_F(AppStateTest, WithoutAStoredSessionStartUpEndsAtSignIn) {
    // Written before make(), because the saved choice is expected on the account as soon as the
    // object exists, before bootstrap() runs.
    settings->setString("selected_server", "de-1");
    auto& vm = make();
    EXPECT_EQ(vm.root.phase(), Phase::CheckingSession);
    EXPECT_EQ(vm.session.site().id, "eu");
    EXPECT_EQ(vm.account.selectedServerId(), "de-1");

    await(vm.sessionController.bootstrap());

    EXPECT_EQ(vm.root.phase(), Phase::Auth);
    EXPECT_EQ(logged("launch: checking session (version "), 1);
    // With no stored token there is nothing to check, so start-up must reach sign-in without
    // asking the site for a profile.
    EXPECT_EQ(requestsTo("site-eu", "GET", "/api/me"), 0u);
}

TEST_F(AppStateTest, StoredSessionStartsIntoMainWithTheAccountLoadedAndCached) {
    storeSession();
    auto& vm = make();
    // Attached after make(), so the phase set during construction is not counted, only the changes
    // bootstrap() makes.
    QSignalSpy phases(&vm.root, &RootState::phaseChanged);

    await(vm.sessionController.bootstrap());

    EXPECT_EQ(vm.root.phase(), Phase::Main);
    ASSERT_TRUE(vm.account.profile());
    EXPECT_EQ(vm.account.profile()->email, "demo@nimbra-vpn.eu");
    EXPECT_FALSE(vm.account.offline());
    EXPECT_FALSE(vm.account.balances().empty());
    EXPECT_FALSE(vm.account.services().empty());
    EXPECT_TRUE(services.cache.cachedProfile());
    EXPECT_TRUE(services.cache.cachedBalances());
    EXPECT_TRUE(services.cache.cachedServices());
    EXPECT_EQ(services.endpoints.currentSiteHint(), "eu");
    EXPECT_EQ(phases.count(), 2);  // checking the session again, then main
    EXPECT_TRUE(journal().empty());
    // Tokens far from expiry are used as they are.
    EXPECT_EQ(requestsTo("site-eu", "POST", "/oauth/token"), 0u);
}

TEST_F(AppStateTest, RefusedTokenSignsOutWithoutTellingTheService) {
    storeSession();
    service->setRules({answering("site-eu", "GET", "/api/me", 401)}, false);
    auto& vm = make();

    await(vm.sessionController.bootstrap());
    // The sign-out that the 401 sets off may still be running when bootstrap() returns, so the end
    // phase is waited for.
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));

    EXPECT_FALSE(services.tokenStore.load());
    EXPECT_FALSE(vm.session.signedIn());
    EXPECT_TRUE(vm.session.authStartAtLogin());
    // A refused token cannot authorise the device release, so none is sent; compare logout(true)
    // further down, which does send one.
    EXPECT_EQ(requestsTo("backend", "DELETE", "/v1/devices/" + services.identity.id()), 0u);
}

TEST_F(AppStateTest, UnreachableSiteWithACachedProfileStartsOfflineWithOneJournalEntry) {
    storeSession();
    services.cache.saveProfile({"demo@nimbra-vpn.eu", "Alex Demo"});
    services.cache.saveBalances({{"EUR", 12.5}});
    siteUnreachable("GET", "/api/me");
    // Three roles times two paths gives six rules: the proxies are closed too, or a fallback route
    // could still deliver the balance and replace the cached one.
    for (const auto role : {"backend", "backend-proxy-1", "backend-proxy-2"})
        for (const auto path : {"/v1/balance", "/v1/subscription"})
            service->setRules({closing(role, "GET", path)}, true);
    auto& vm = make();

    await(vm.sessionController.bootstrap());

    EXPECT_EQ(vm.root.phase(), Phase::Main);
    EXPECT_TRUE(vm.account.offline());
    ASSERT_TRUE(vm.account.profile());
    EXPECT_EQ(vm.account.profile()->name, "Alex Demo");
    // The failed balance load keeps what the cache primed.
    ASSERT_EQ(vm.account.balances().size(), 1u);
    EXPECT_EQ(vm.account.balances()[0].amount, 12.5);
    EXPECT_EQ(journal(), std::vector<data::EventLog::Kind>{data::EventLog::Kind::noInternet});
    // The account is already offline, so this call changes nothing; the journal records the change
    // to offline, not each report of it.
    vm.account.setOffline(true);
    EXPECT_EQ(journal().size(), 1u);
}

TEST_F(AppStateTest, UnreachableSiteWithoutACacheShowsTheSessionError) {
    storeSession();
    siteUnreachable("GET", "/api/me");
    auto& vm = make();
    await(vm.sessionController.bootstrap());
    EXPECT_EQ(vm.root.phase(), Phase::SessionError);
    // A connection that fails says nothing about the tokens, so unlike a 401 it leaves the session
    // and the stored tokens in place for another try.
    EXPECT_TRUE(vm.session.signedIn());
    EXPECT_TRUE(services.tokenStore.load());
    EXPECT_FALSE(vm.account.offline());
}

TEST_F(AppStateTest, TokensAreRefreshedFromSixtySecondsBeforeExpiry) {
    struct Case {
        std::int64_t expiresIn;
        std::size_t refreshes;
    };
    // The limit is inclusive: 61 s left needs no refresh, 60 s left needs one. The last case
    // expired a day ago and shows that the refresh token still works after the access token has
    // run out. Nothing advances the clock here, so the limit is tested to the second.
    for (const auto& c : {Case{61, 0}, Case{60, 1}, Case{-86400, 1}}) {
        SCOPED_TRACE(c.expiresIn);
        // Each case counts its own token requests; with the log carried over, the third case would
        // see two instead of one.
        service->reset();
        storeSession(c.expiresIn);
        // From the second case on, this replaces the previous object, which is destroyed only
        // after the new one has been built on the same services.
        auto& vm = make();
        await(vm.sessionController.bootstrap());
        EXPECT_EQ(vm.root.phase(), Phase::Main);
        EXPECT_EQ(requestsTo("site-eu", "POST", "/oauth/token"), c.refreshes);
        if (c.refreshes) {
            // The new tokens are kept, in memory and in the store.
            EXPECT_GT(vm.session.tokens()->expiresAt, nowSeconds() + 60);
            EXPECT_EQ(services.tokenStore.load()->tokens, *vm.session.tokens());
        }
    }
}

TEST_F(AppStateTest, LoadsThatOverlapNearExpiryShareOneRefresh) {
    auto& vm = signedIn(3600);
    // A copy, since the refresh below replaces the tokens held by the session.
    const auto before = *vm.session.tokens();
    vm.refresh.stopPolling();  // only the three loads below ask for the token
    // Leaves 30 s of the 3600 s, inside the 60 s limit, so each of the loads below finds the token
    // due for a refresh.
    clock.advance(std::chrono::seconds(3600 - 30));

    // A QCoro task runs at once up to its first suspension, so all three loads are under way
    // before the loop turns and none can profit from a refresh another has finished.
    auto balance = vm.account.refreshBalance();
    auto services_ = vm.account.refreshServices();
    auto purchases = vm.account.loadPurchases();
    ASSERT_TRUE(
        pumpUntil([&] { return balance.isReady() && services_.isReady() && purchases.isReady(); }));

    // The refresh token rotates: a second refresh would have sent a spent one.
    EXPECT_EQ(requestsTo("site-eu", "POST", "/oauth/token"), 1u);
    EXPECT_NE(vm.session.tokens()->refreshToken, before.refreshToken);
    EXPECT_FALSE(vm.account.purchases().empty());
    // One request from start-up and one from this test; purchases are not loaded at start-up, so
    // they count only one.
    EXPECT_EQ(requestsTo("backend", "GET", "/v1/balance"), 2u);
    EXPECT_EQ(requestsTo("backend", "GET", "/v1/purchases"), 1u);
}

TEST_F(AppStateTest, AReplyThatArrivesAfterSignOutWritesNothing) {
    auto& vm = signedIn();
    // Removes the balances that start-up cached, so that a key found at the end could only have
    // been written by the late reply.
    services.cache.clearUserData();
    service->setRules({delayed("backend", "GET", "/v1/balance", 300)}, true);

    auto late = vm.account.refreshBalance();
    // The first balance request came from start-up. Waiting for the second makes sure the request
    // has reached the service before the sign-out begins; otherwise there might be no late reply
    // to test.
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("backend", "GET", "/v1/balance") == 2; }));
    vm.sessionController.logout(false);
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
    ASSERT_TRUE(pumpUntil([&] { return late.isReady(); }));

    EXPECT_TRUE(vm.account.balances().empty());
    EXPECT_FALSE(settings->contains("cache_balances"));
}

TEST_F(AppStateTest, ASignOutDuringARefreshNeverSendsItsRefreshTokenAgain) {
    auto& vm = signedIn(3600);
    vm.refresh.stopPolling();  // a loop waking near the expiry would start a refresh of its own
    clock.advance(std::chrono::seconds(3600 - 30));
    service->setRules({delayed("site-eu", "POST", "/oauth/token", 300)}, true);

    auto first = vm.session.validAccessToken();
    // The refresh token has now been sent, and the 300 ms delay keeps the answer outstanding while
    // the sign-out starts.
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("site-eu", "POST", "/oauth/token") == 1; }));
    vm.sessionController.logout(false);
    // The tokens are still held until the sign-out ends: a caller now must not spend them again.
    auto second = vm.session.validAccessToken();
    // Real time only: the clock stays, so the slow answer is not a time-out.
    ASSERT_TRUE(pumpUntil([&] { return first.isReady() && second.isReady(); }));
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));

    EXPECT_EQ(requestsTo("site-eu", "POST", "/oauth/token"), 1u);
    // Neither caller gets a token, not even the one whose refresh was already on its way. Each
    // task is moved into await(), so it can be awaited only once.
    EXPECT_FALSE(await(std::move(first)));
    EXPECT_FALSE(await(std::move(second)));
    EXPECT_FALSE(services.tokenStore.load());
}

TEST_F(AppStateTest, ASignInWhoseExchangeLandsDuringASignOutEndsSignedOut) {
    core::Completion<bool> webCleared;
    AppState::Hooks hooks;
    // The copy captured here shares its state with the local webCleared, so setting that one
    // releases the wait. A coroutine lambda reads its captures through the closure, which
    // therefore has to outlive the wait.
    hooks.clearWebSession = [webCleared]() -> QCoro::Task<> { co_await webCleared.wait(); };
    // Built by hand instead of with make(), which passes the fixture's own hooks; the local
    // variable of the same name hides them here.
    model = std::make_unique<AppState>(services, daemon, registrar, hooks);
    core::ManualClock::settle();
    auto& vm = *model;
    const auto site = services.siteConfig("eu");
    // The same pkce has to serve both the code request and completeOAuth(), as the exchange proves
    // possession of the verifier behind the challenge.
    const auto pkce = data::newPkce(site);
    const auto code =
        await(headless::demoAuthorizationCode(clock, pkce, site.paymenterBase, std::nullopt));
    ASSERT_TRUE(code);
    // Keeps the profile request open after the exchange, so that the sign-out can end between the
    // two.
    service->setRules({delayed("site-eu", "GET", "/api/me", 300)}, true);

    vm.sessionController.logout(false);  // held while the web pages are cleared
    auto signIn = vm.sessionController.completeOAuth(pkce, *code);
    // The exchange has stored its tokens while the sign-out is still held. Only now is the hook
    // released, which fixes the order the test is about.
    ASSERT_TRUE(pumpUntil([&] { return vm.session.signedIn(); }));
    webCleared.set(true);
    ASSERT_TRUE(pumpUntil([&] { return vm.root.phase() == Phase::Auth; }));
    ASSERT_TRUE(pumpUntil([&] { return signIn.isReady(); }));
    // Shows that the profile was really requested, so the empty profile below is a discarded
    // answer and not a load that never began.
    EXPECT_EQ(requestsTo("site-eu", "GET", "/api/me"), 1u);

    // The sign-out ended after the exchange: the profile that follows belongs to nobody.
    EXPECT_EQ(vm.root.phase(), Phase::Auth);
    EXPECT_FALSE(vm.session.signedIn());
    EXPECT_FALSE(vm.account.profile());
    EXPECT_FALSE(settings->contains("cache_profile"));
    EXPECT_FALSE(services.tokenStore.load());
}

TEST_F(AppStateTest, SignOutStopsAConnectUnderWayAndLeavesNoTunnel) {
    auto& vm = signedIn();
    // The reply is due 30 s later on the manual clock, so the connect stays pending until the test
    // moves time past that point.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 30s)});
    vpn::TunnelConfig config;
    config.servers.push_back(
        {"de-1", "Germany", "de", R"({"type":"vless","tag":"de-1","server":"de1.example.net"})"});
    config.dns = data::DnsCatalog::spec("google-doh");
    auto connecting = vm.vpn().connect(config);
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("connect") == 1; }));
    ASSERT_EQ(vm.vpn().connectionState(), vpn::Connection::State::Connecting);

    vm.sessionController.logout(false);
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
    EXPECT_EQ(vm.connection.stopRequests(), 1);
    EXPECT_EQ(daemon->count("disconnect"), 1u);

    // The daemon's late answer to the cancelled connect brings nothing up.
    clock.advance(30s);
    ASSERT_TRUE(pumpUntil([&] { return connecting.isReady(); }));
    EXPECT_EQ(vm.vpn().connectionState(), vpn::Connection::State::Disconnected);
}

TEST_F(AppStateTest, SignOutLiftsAHeldKillSwitch) {
    // Scripted before signedIn(), because start-up takes the kill switch state from the daemon's
    // status. No tunnel is running, yet the block is held.
    daemon->on("status", {FakeDaemon::reply({{"ok", true},
                                             {"running", false},
                                             {"daemon_version", "0.1.18"},
                                             {"killswitch", true}})});
    auto& vm = signedIn();
    ASSERT_TRUE(vm.vpn().killSwitchHolding());
    vm.sessionController.logout(false);
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
    // The disconnect has to be sent even without a tunnel, since it is what releases the block.
    EXPECT_EQ(daemon->count("disconnect"), 1u);
    EXPECT_FALSE(vm.vpn().killSwitchHolding());
}

TEST_F(AppStateTest, SignOutClearsTheAccountAndKeepsTheDeviceAndSettings) {
    auto& vm = signedIn();
    const auto device = services.identity.id();
    settings->setString("selected_server", "de-1");
    settings->setData("notif_log", "[]");
    settings->setBool("auto_connect", false);
    services.events.add(data::EventLog::Kind::connected, "Germany");
    const auto deviceRelease = "/v1/devices/" + device;

    vm.sessionController.logout(true);
    // The phase changes inside logout() itself, before the loop turns, which is what lets the
    // second call be recognised and ignored.
    EXPECT_EQ(vm.root.phase(), Phase::LoggingOut);
    vm.sessionController.logout(true);  // ignored while signing out
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
    // The release runs apart from the phase change and can arrive after it, so it needs a wait of
    // its own.
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("backend", "DELETE", deviceRelease) == 1; }));

    for (const auto key : data::DataCache::userKeys) EXPECT_FALSE(settings->contains(key)) << key;
    EXPECT_FALSE(settings->contains("selected_server"));
    EXPECT_FALSE(settings->contains("notif_log"));
    EXPECT_TRUE(settings->contains("auto_connect"));
    EXPECT_EQ(settings->string("device_id"), device);
    // The journal belongs to the device: sign-out neither clears it nor adds an entry after this
    // one.
    EXPECT_EQ(journal().back(), data::EventLog::Kind::connected);
    EXPECT_FALSE(services.tokenStore.load());
    EXPECT_FALSE(vm.account.profile());
    EXPECT_TRUE(vm.account.balances().empty());
    EXPECT_FALSE(vm.account.selectedServerId());
    EXPECT_EQ(vm.session.site().id, "eu");
    EXPECT_TRUE(vm.session.authStartAtLogin());
    // The application log was emptied at the end of the sign-out.
    EXPECT_TRUE(services.log.lines().empty());
    const auto release = service->requests("backend").back();
    EXPECT_NE(release.query.find("self_device_id=" + device), std::string::npos);
}

TEST_F(AppStateTest, TheDeviceReleaseIsSentEvenWhenTheApplicationEndsRightAfterSignOut) {
    auto& vm = signedIn();
    const auto deviceRelease = "/v1/devices/" + services.identity.id();
    vm.sessionController.logout(true);
    // Destroys the state object with the release perhaps still unsent. The services outlive it and
    // have to carry the request through until they are idle.
    model.reset();
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_EQ(requestsTo("backend", "DELETE", deviceRelease), 1u);
}

TEST_F(AppStateTest, ANewerToastReplacesTheOlderAndStaysItsWholeTime) {
    auto& vm = make();
    vm.root.showToast(ToastMessage::Kind::Info, "first");
    clock.advance(1s);
    vm.root.showToast(ToastMessage::Kind::Error, "second");
    // The second toast is now 1.9 s old, at 2.9 s on the test's time. Had the first toast's timer
    // survived, it would have cleared the second by now, as a toast lasts less than 2.8 s.
    clock.advance(1900ms);
    core::ManualClock::settle();
    ASSERT_TRUE(vm.root.toast());
    EXPECT_EQ(vm.root.toast()->text, "second");
    // Brings the second toast to an age of 2.8 s, by which time it must have gone.
    clock.advance(900ms);
    core::ManualClock::settle();
    EXPECT_FALSE(vm.root.toast());

    vm.root.showToast(ToastMessage::Kind::Success, "third");
    vm.root.dismissToast();
    EXPECT_FALSE(vm.root.toast());
}

TEST_F(AppStateTest, ASavedWireGuardChoiceFollowsTheNewServerIds) {
    // The saved id is the offered "wg-de" with a further suffix, so an exact comparison would find
    // no match and the choice would be lost.
    settings->setString("selected_server", "wg-de-8f2c");
    auto& vm = make();
    data::SubscriptionResponse subscription;
    data::ServerEntry server;
    server.id = "wg-de";
    subscription.servers.push_back(server);

    vm.account.setSubscriptionData(subscription);
    EXPECT_EQ(vm.account.selectedServerId(), "wg-de");
    // The new id is also written back, so the next start finds an id that is on offer and has
    // nothing to move.
    EXPECT_EQ(settings->string("selected_server"), "wg-de");
    EXPECT_EQ(logged("servers: saved WireGuard selection moved to the id without UUID"), 1);

    // An offered id stays, and nothing more is logged.
    vm.account.setSubscriptionData(subscription);
    EXPECT_EQ(logged("servers: saved WireGuard selection moved"), 1);
}

}  // namespace
}  // namespace nimbra::app
