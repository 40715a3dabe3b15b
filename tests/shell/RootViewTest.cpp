// The root view's rules: the screen and title of each phase, the update-required cover, the
// window's activity and a tapped account message.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/State/Texts.hpp"
#include "App/UI/RootViewState.hpp"
#include "tests/app/TunnelHealthFixture.hpp"

namespace nimbra::app::test {
namespace {

using Screen = RootViewState::Screen;
using ScenePhase = RootViewState::ScenePhase;

// The screen, the title and the cover are pure functions of the phase, so a table checks them
// without building any application state.
TEST(RootRulesTest, EachPhaseHasItsScreenAndTitle) {
    struct Case {
        Phase phase;
        Screen screen;
        QString title;
    };
    const QString product = QStringLiteral("Nimbra VPN");
    // The login title comes from the localization, so the table must hold its key; the product
    // name is the same in each phase that shows it.
    const data::TableLocalization texts("en", {}, {{"btn_login", "Log in"}});
    const std::vector<Case> cases{
        {Phase::CheckingSession, Screen::SessionCheck, product},
        {Phase::SessionError, Screen::SessionError, product},
        {Phase::Onboarding, Screen::Auth, QStringLiteral("Log in")},
        {Phase::Auth, Screen::Auth, QStringLiteral("Log in")},
        {Phase::Main, Screen::Main, {}},
        {Phase::LoggingOut, Screen::LoggingOut, product},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        EXPECT_EQ(RootViewState::screenFor(c.phase), c.screen);
        EXPECT_EQ(RootViewState::windowTitleFor(c.phase, texts), c.title);
        // A required update covers each phase except the session check; without one, no phase is
        // covered.
        EXPECT_EQ(RootViewState::showsUpdateRequiredFor(true, c.phase),
                  c.phase != Phase::CheckingSession);
        EXPECT_FALSE(RootViewState::showsUpdateRequiredFor(false, c.phase));
    }
    // The first argument outranks the application state: when it is false, even an active
    // application counts as in the background.
    EXPECT_EQ(RootViewState::scenePhaseOf(false, Qt::ApplicationActive), ScenePhase::Background);
    EXPECT_EQ(RootViewState::scenePhaseOf(true, Qt::ApplicationActive), ScenePhase::Active);
    EXPECT_EQ(RootViewState::scenePhaseOf(true, Qt::ApplicationInactive), ScenePhase::Inactive);
}

// Replaces the hook that evaluates the update gate with one that does nothing, in the constructor
// and so before a test body can build the state.
class RootViewTest : public TunnelHealthTest {
protected:
    // The local service's version rule would require an update of a development build: the gate
    // is moved by the tests alone.
    RootViewTest() {
        hooks.evaluateUpdateGate = [] {};
    }
};

TEST_F(RootViewTest, TheUpdateCoverWaitsForTheSessionCheckAndTheCheckStartsOnce) {
    // Stored before the state is made, so that the session check finds a session and can end in
    // the main phase.
    storeSession();
    auto& vm = make();
    RootViewState root(RootViewState::Parts::from(vm), services);
    // The signal is counted apart from the value: demanding the update reports a change even
    // though the cover stays hidden during the session check.
    QSignalSpy covers(&root, &RootViewState::showsUpdateRequiredChanged);
    services.updateGate.demandUpdate();
    EXPECT_EQ(covers.count(), 1);
    EXPECT_EQ(root.screen(), Screen::SessionCheck);
    EXPECT_FALSE(root.showsUpdateRequired());

    // The second call must not start another check. The single subscription request counted at the
    // end proves it.
    root.appeared();
    root.appeared();
    ASSERT_TRUE(pumpUntil([&] { return vm.root.phase() == Phase::Main; }));
    // Polling stops before the wait for idle; its own requests could otherwise keep the services
    // busy or add to the count below.
    vm.refresh.stopPolling();
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_EQ(root.screen(), Screen::Main);
    EXPECT_TRUE(root.showsUpdateRequired());
    // One change came from the demand and at least one more from leaving the session check. The
    // exact number is left open.
    EXPECT_GE(covers.count(), 2);
    EXPECT_EQ(requestsTo("backend", "GET", "/v1/subscription"), 1u) << "bootstrapped twice";
}

TEST_F(RootViewTest, OnlyAnIntegerIdMarksAnAccountMessageRead) {
    auto& vm = ready();
    RootViewState root(RootViewState::Parts::from(vm), services);
    std::vector<std::int64_t> unread;
    for (const auto& message : vm.notices.cabinetNotifications())
        if (!message.readAt) unread.push_back(message.id);
    // Two are needed, one for each integer type tried below.
    ASSERT_GE(unread.size(), 2u);
    const auto before = vm.notices.cabinetUnread();
    // A function rather than a value, so that each use counts the requests made up to that moment.
    const auto marks = [&] { return requestsTo("backend", "POST", "/v1/notifications/read"); };
    const auto isRead = [&](std::int64_t id) {
        const auto& all = vm.notices.cabinetNotifications();
        const auto found =
            std::find_if(all.begin(), all.end(), [&](const auto& m) { return m.id == id; });
        // An id that has gone from the list counts as not read, so a message that vanished cannot
        // pass for a marked one.
        return found != all.end() && found->readAt.has_value();
    };

    // The rejected taps: an empty map, the right id as text, the right id as a double, and an
    // integer under another key.
    const auto id = unread[0];
    for (const auto& userInfo : std::vector<QVariantMap>{
             {},
             {{"id", QString::number(id)}},
             {{"id", double(id)}},
             {{"cabinet_id", qlonglong(id)}},
         })
        root.cabinetNotificationTapped(userInfo);
    // Waiting for idle lets a request sent by mistake arrive before the count is compared with
    // zero.
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_EQ(vm.notices.cabinetUnread(), before);
    EXPECT_EQ(marks(), 0u);

    // An int as QML hands it, and a 64-bit integer as a notification click does.
    root.cabinetNotificationTapped({{"id", int(unread[0])}});
    // The unread count falls at once, ahead of the server's answer; the wait for the request comes
    // after.
    EXPECT_EQ(vm.notices.cabinetUnread(), before - 1);
    ASSERT_TRUE(pumpUntil([&] { return marks() == 1 && services.idle(); }));
    EXPECT_TRUE(isRead(unread[0]));
    root.cabinetNotificationTapped({{"id", qlonglong(unread[1])}});
    // Two below the start, not one: each message is taken off the count once.
    EXPECT_EQ(vm.notices.cabinetUnread(), before - 2);
    ASSERT_TRUE(pumpUntil([&] { return marks() == 2 && services.idle(); }));
    EXPECT_TRUE(isRead(unread[1]));
}

// Back from the background the watch runs again at once, even within the refresh's minute.
TEST_F(RootViewTest, ReturningFromTheBackgroundRestartsTheWatchAndThrottlesOnlyTheRefresh) {
    auto& vm = ready();
    RootViewState root(RootViewState::Parts::from(vm), services);
    connected(vm);
    // This lookup is finished here, before the echo requests are counted, so that it cannot be
    // taken for the watch.
    auto lookup = vm.health.updateExternalIP();
    ASSERT_TRUE(walk([&] { return lookup.isReady(); }));
    const auto balances = [&] { return requestsTo("backend", "GET", "/v1/balance"); };

    root.scenePhaseChanged(ScenePhase::Active);
    const auto before = balances();
    // Waits for the revalidation to end as well as for the request, so that the count taken next
    // is final and any later balance request means a new refresh.
    ASSERT_TRUE(walk([&] { return balances() > before && !vm.refresh.revalidating(); }));
    const auto refreshed = balances();

    root.scenePhaseChanged(ScenePhase::Background);
    const auto asked = echoRequests();
    // Thirty seconds keep the return within the minute during which a refresh is not repeated.
    advanceTo(clock.now() + 30s);
    root.scenePhaseChanged(ScenePhase::Inactive);

    // Within a minute of the last refresh: no refresh, but the watch, from this moment (the one
    // the background stopped would have woken earlier).
    root.scenePhaseChanged(ScenePhase::Active);
    const auto back = clock.now();
    ASSERT_TRUE(walk([&] { return echoRequests() > asked; }));
    // The wait is measured from the return. One that had kept running through the 30 s in the
    // background would end that much sooner.
    EXPECT_GE(clock.now() - back, 89s);
    EXPECT_EQ(balances(), refreshed);
    // Takes the tunnel down before the test ends, so that the fixture is not torn down with a live
    // connection.
    vm.connection.disconnect();
    ASSERT_TRUE(
        walk([&] { return vm.vpn().connectionState() == vpn::Connection::State::Disconnected; }));
}

}  // namespace
}  // namespace nimbra::app::test
