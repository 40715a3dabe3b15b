// The home screen's view models over the real state object, against the local service and a
// scripted daemon: the connect control through an attempt, the refused tap, the screen's
// watches, the banners' actions, and the three sheets.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/Settings/SettingsKeys.hpp"
#include "App/Design/Palette.hpp"
#include "App/UI/HomeBannerModel.hpp"
#include "App/UI/HomeViewModel.hpp"
#include "App/UI/LinkOpening.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/NotificationsSheetModel.hpp"
#include "App/UI/PortHoppingSheetModel.hpp"
#include "App/UI/ServerSheetModel.hpp"
#include "tests/app/ConnectFixture.hpp"

namespace nimbra::app::test {
namespace {

using Motion = HomeViewModel::ArcMotion;

// One arcMove signal as a value, with the fields in the order of the signal's arguments. The
// defaulted comparison lets a test match whole lists, so a missing, extra or reordered move fails.
struct ArcStep {
    double target;
    Motion motion;
    int ms;
    bool operator==(const ArcStep&) const = default;
};

// The tests drive real view models through the inherited clock, daemon and service. Helpers here
// turn signals and model rows into plain values that can be compared.
class HomeTest : public ConnectFixture {
protected:
    // The arc's moves since the last call.
    std::vector<ArcStep> arcSteps(QSignalSpy& spy) {
        std::vector<ArcStep> out;
        for (const auto& args : spy)
            out.push_back({args[0].toDouble(), args[1].value<Motion>(), args[2].toInt()});
        spy.clear();
        return out;
    }

    // The kinds shown, without the local service's own server banner.
    std::vector<BannerKind> bannerKinds(const HomeBannerModel& banners) {
        // Keeps the order of the rows, so comparing the list, or just its front, also checks which
        // banner stands above which.
        std::vector<BannerKind> out;
        for (const auto& row : banners.rows())
            if (row.kind != BannerKind::Server) out.push_back(row.kind);
        return out;
    }

    // Looks the row up by kind, because the server banner that bannerKinds leaves out still takes
    // a place in rows() and shifts the positions.
    int bannerRow(const HomeBannerModel& banners, BannerKind kind) {
        for (std::size_t i = 0; i < banners.rows().size(); ++i)
            if (banners.rows()[i].kind == kind) return static_cast<int>(i);
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value still
        // has to be returned.
        ADD_FAILURE() << "no banner of kind " << static_cast<int>(kind);
        return 0;
    }

    // Puts the account behind a gate the way the backend would: a 404 whose error code the refresh
    // turns into the gate. The ASSERT at the end leaves only this helper when it fails, not the
    // calling test.
    void subscriptionGate(AppState& vm, const std::string& code) {
        auto out = answering("backend", "GET", subscriptionPath, 404);
        out.body = Json{{"error", {{"code", code}, {"message", "scripted"}}}}.dump();
        out.contentType = "application/json";
        service->setRules({out}, false);
        await(vm.account.refreshSubscription());
        ASSERT_EQ(vm.account.subscriptionGate(), code);
    }

    // choose() takes a row position while the tests know servers by id. The position is looked up
    // anew for each tap, so no test depends on the order of the list.
    int rowOf(const ServerSheetModel& sheet, const std::string& id) {
        for (std::size_t i = 0; i < sheet.rows().size(); ++i)
            if (sheet.rows()[i].id == id) return static_cast<int>(i);
        ADD_FAILURE() << id << " is not listed";
        return -1;
    }

    // Takes the fixture's clock, which the tests move by hand.
    MainNavigation navigation{clock};
    std::vector<QUrl> browserPages;
    std::unique_ptr<LinkOpener> links;

    // Each call replaces the opener, so a reference from an earlier call is dead after the next
    // one. A test calls this once and then goes through links. Pages meant for the browser are
    // recorded in browserPages instead of being opened.
    LinkOpener& linkOpener(AppState& vm) {
        links =
            std::make_unique<LinkOpener>(LinkOpener::Parts::from(vm), services,
                                         [this](const QUrl& url) { browserPages.push_back(url); });
        return *links;
    }
};

// Follows one attempt in which the daemon answers before the ring is full. The state is Connected
// early, yet status, dots, details and time must go on looking like a connect until fillHoldTime
// has passed since the tap.
TEST_F(HomeTest, AConnectKeepsTheConnectedLookUntilTheRingHasFilled) {
    auto& vm = ready();
    HomeViewModel home(HomeViewModel::Parts::from(vm), services);
    // Attached before appeared(), so the first placing of the arc is recorded too: straight to 0,
    // without motion.
    QSignalSpy arc(&home, &HomeViewModel::arcMove);
    home.appeared();
    EXPECT_EQ(arcSteps(arc), (std::vector<ArcStep>{{0, Motion::Instant, 0}}));
    EXPECT_EQ(home.statusText().toStdString(), text("status_disconnected"));
    EXPECT_EQ(home.iconColor(), design::Palette::light);

    // The daemon brings the tunnel up half a second into the attempt.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 500ms)});
    const auto start = clock.now();
    home.tapConnect();
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
    // The rest depends on this: had the tunnel come up after the hold time, there would be no hold
    // left to look at.
    EXPECT_LT(clock.now() - start, home::fillHoldTime);
    // Reaching Connected does send its own move, again with target 1. The arc follows the real
    // state while the text still says "connecting".
    EXPECT_EQ(arcSteps(arc),
              (std::vector<ArcStep>{{1, Motion::Fill, 2000}, {1, Motion::EaseOut, 500}}));
    EXPECT_TRUE(home.fillHold());
    EXPECT_FALSE(home.detailsVisible());
    // Beside the blinking dots, without an ellipsis of its own.
    EXPECT_EQ(home.statusText().toStdString(), home::statusLine(text("status_connecting"), true));
    EXPECT_TRUE(home.showsDots());
    EXPECT_TRUE(home.elapsedText().isEmpty());
    // The button rests at full size during the hold, as in the held frame of the ring's rules.
    EXPECT_EQ(home.ringStack()["buttonScale"].toDouble(), 1);

    ASSERT_TRUE(runUntil([&] { return !home.fillHold(); }, 50ms));
    // The clock may already stand a little past the end of the hold when the wait notices it, so
    // this is a lower bound. The start of the effects below is exact: it is the moment the hold
    // was due to end.
    EXPECT_GE(clock.now() - start, home::fillHoldTime);
    EXPECT_TRUE(home.detailsVisible());
    // Stops the test here if there is no start time, since the next line dereferences it.
    ASSERT_TRUE(home.effectsStart());
    EXPECT_EQ(*home.effectsStart(), start + home::fillHoldTime);
    // Already a full second when the details appear, so the time was counting behind the hold and
    // did not start with them.
    EXPECT_EQ(home.elapsedText(), "00:00:01");
    // The time ticks on its own while the details show.
    clock.advance(2s);
    EXPECT_EQ(home.elapsedText(), "00:00:03");
    EXPECT_TRUE(home.addressText().startsWith("IP: "));

    // A second tap stops the tunnel and empties the ring.
    home.tapConnect();
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    const auto stopping = arcSteps(arc);
    // Only the first move is pinned, because reaching Disconnected may add one of its own. The
    // check also keeps front() off an empty list.
    ASSERT_FALSE(stopping.empty());
    EXPECT_EQ(stopping.front(), (ArcStep{0, Motion::EaseIn, 600}));
    EXPECT_FALSE(home.detailsVisible());
    home.disappeared();
}

// The model must have noted a move before it emits it. If it noted it afterwards, the read started
// from inside the signal would find the same difference again and send the move a second time.
TEST_F(HomeTest, AListenerThatRereadsTheScreenOnEachArcMoveSeesEachMoveOnce) {
    auto& vm = ready();
    HomeViewModel home(HomeViewModel::Parts::from(vm), services);
    home.appeared();
    QSignalSpy arc(&home, &HomeViewModel::arcMove);
    // Also serves as the toggle: odd counts turn the kill switch on and even ones off, so each
    // nested call really changes the setting. The two moves expected below leave the count far
    // under its limit of 20.
    int reentries = 0;
    QObject::connect(&home, &HomeViewModel::arcMove, &home, [&] {
        // Bounded, so a screen that keeps reacting fails here rather than overflowing. A setting
        // the screen follows makes it read everything again from inside the move.
        if (++reentries < 20) services.appSettings.setKillSwitch(reentries % 2 == 1);
    });

    home.tapConnect();
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
    // The same two moves as for a connect without a listener; a repeat caused by the nested reads
    // would make the list longer.
    EXPECT_EQ(arcSteps(arc),
              (std::vector<ArcStep>{{1, Motion::Fill, 2000}, {1, Motion::EaseOut, 500}}));
    EXPECT_TRUE(home.fillHold());
    home.disappeared();
}

TEST_F(HomeTest, AFailureDuringTheHoldEndsItAndAServerSwitchLeavesTheArcAlone) {
    auto& vm = connectedTo("de-fra-1");
    HomeViewModel home(HomeViewModel::Parts::from(vm), services);
    home.appeared();
    // Attached after appeared(), so the first placing of the arc is not in the list, and the
    // instant move to 0 found below belongs to the switch.
    QSignalSpy arc(&home, &HomeViewModel::arcMove);

    // A switch: the arc empties at once, state changes meanwhile move nothing, and it refills
    // when the switch ends.
    std::vector<std::pair<std::string, QColor>> whileSwitching;
    // Owns the connection: when it is destroyed, the lambda is disconnected. It is declared after
    // the vector the lambda fills, so it goes first and the lambda cannot run on a vector that is
    // gone.
    QObject watching;
    QObject::connect(&vm.vpn(), &vpn::VpnManager::statusChanged, &watching, [&] {
        if (vm.vpn().switching())
            whileSwitching.emplace_back(home.statusText().toStdString(), home.buttonBorderColor());
    });
    // The wait below needs a new connect as well as the end of the switch. Just after selectServer
    // the switch may not have begun, and waiting for "not switching" alone could end at once.
    const auto connects = daemon->count("connect");
    vm.connection.selectServer(std::string("nl-ams-1"));
    ASSERT_TRUE(runWithRequests(
        [&] { return daemon->count("connect") > connects && !vm.vpn().switching(); }));
    // The stop and the connect underneath show nothing of their own.
    ASSERT_FALSE(whileSwitching.empty());
    for (const auto& shown : whileSwitching)
        EXPECT_EQ(shown,
                  (std::pair<std::string, QColor>{home::statusLine(text("status_switching"), true),
                                                  design::Palette::border}));
    // Two moves for the whole switch. The stop underneath would have added an EaseIn to 0 over 600
    // ms, and the new connection an EaseOut over 500 ms.
    EXPECT_EQ(arcSteps(arc),
              (std::vector<ArcStep>{{0, Motion::Instant, 0}, {1, Motion::Fill, 2000}}));
    // A switch ends without a hold: the arc refills while the status is free to show the new
    // connection.
    EXPECT_FALSE(home.fillHold());

    // With the tunnel still up, the next tap would be a disconnect; it has to be down for the tap
    // to start an attempt.
    stopTunnel(vm);
    // The refusal arrives 300 ms into the attempt, while the hold begun by the tap would still be
    // running.
    daemon->on("connect", {FakeDaemon::reply({{"ok", false}, {"error", "start_failed"}}, 300ms)});
    home.tapConnect();
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Failed; }));
    EXPECT_FALSE(home.fillHold());
    const auto failing = arcSteps(arc);
    ASSERT_FALSE(failing.empty());
    // The list also holds the moves of the stop and of the new attempt, so the failure's move is
    // looked for at the end.
    EXPECT_EQ(failing.back(), (ArcStep{0, Motion::EaseOut, 500}));
    EXPECT_EQ(home.statusColor(), design::Palette::error);
    // 22 is the radius for a failure; a refused tap would give 16.
    EXPECT_EQ(home.errorGlowRadius(), 22);
}

TEST_F(HomeTest, ARefusedTapShakesForHalfASecondAndConnectsNothing) {
    auto& vm = ready();
    subscriptionGate(vm, "no_subscription");
    HomeViewModel home(HomeViewModel::Parts::from(vm), services);
    HomeBannerModel banners(HomeBannerModel::Parts::from(vm), services, navigation, linkOpener(vm),
                            {});
    home.appeared();
    // The mark against which the end of the first part proves that no tap reached the daemon.
    const auto sent = daemon->requests.size();
    // With a gate the footer shows the state's texts rather than waiting for data.
    EXPECT_FALSE(banners.footerLoading());
    const auto shown = bannerKinds(banners);
    EXPECT_NE(std::find(shown.begin(), shown.end(), BannerKind::NoSubscription), shown.end());

    home.tapConnect();
    EXPECT_TRUE(home.denied());
    // The refusal's border. The state is still Disconnected, whose own border is 1 wide.
    EXPECT_EQ(home.buttonBorderWidth(), 1.5);
    clock.advance(300ms);
    // Comes 300 ms after the first tap, while the refusal still shows. It must not restart the
    // half second: if it did, denied() would last until 800 ms instead of ending at 500 ms.
    home.tapConnect();
    clock.advance(200ms);
    // Half a second after the first tap, whatever came later.
    EXPECT_FALSE(home.denied());
    clock.advance(1s);
    EXPECT_FALSE(home.denied());
    // The condition is never true, so this just lets pending work run for 50 ms. A request sent
    // late would then be counted by the check that follows.
    pumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(daemon->requests.size(), sent);
    EXPECT_EQ(vm.vpn().connectionState(), State::Disconnected);

    // Shown again, the screen starts afresh: the last showing's reset does not cut a new
    // refusal short.
    home.tapConnect();
    home.disappeared();
    home.appeared();
    EXPECT_FALSE(home.denied());
    // The refusal from before the screen was hidden would have been reset at 500 ms. The new one
    // starts at 300 ms, so it must still show at 500 ms and end at 800 ms. A reset left over from
    // the first showing would clear it too early.
    clock.advance(300ms);
    home.tapConnect();
    clock.advance(200ms);
    EXPECT_TRUE(home.denied());
    clock.advance(300ms);
    EXPECT_FALSE(home.denied());
    home.disappeared();
}

TEST_F(HomeTest, TheScreenWatchesForOtherVpnsOnlyWhileShownAndRefreshesOnlyWithoutData) {
    int checks = 0;
    AppState::Hooks hooks;
    // Stands in for the system check and counts its calls. It has to be set before ready(), which
    // takes the hooks over.
    hooks.detectCompetingVpn = [&] {
        ++checks;
        return std::vector<std::string>{"wg0"};
    };
    auto& vm = ready(std::move(hooks));
    HomeViewModel home(HomeViewModel::Parts::from(vm), services);
    HomeBannerModel banners(HomeBannerModel::Parts::from(vm), services, navigation, linkOpener(vm),
                            {});
    // Taken before the screen appears, so the comparison further down covers the showing and the
    // minutes after it.
    const auto subscriptions = subscriptionRequests();

    home.appeared();
    pumpUntil([] { return false; }, 50ms);
    // The first check comes with the showing itself, not one interval later.
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(bannerKinds(banners).front(), BannerKind::CompetingVpn);
    advanceQuietly(60s);
    EXPECT_EQ(checks, 2);
    home.disappeared();
    // Long enough for three more checks at the interval seen above, so an unchanged count means
    // the watch has stopped.
    advanceQuietly(180s);
    EXPECT_EQ(checks, 2);
    // The subscription was held: showing the screen fetched nothing.
    EXPECT_EQ(subscriptionRequests(), subscriptions);

    // Muting hides the banner until the list changes.
    banners.act("competingVpn");
    const auto shown = bannerKinds(banners);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), BannerKind::CompetingVpn), 0);
}

TEST_F(HomeTest, AFailedConnectShowsItsBannerAboveThePaymentAndRetryConnects) {
    auto& vm = ready();
    HomeBannerModel banners(HomeBannerModel::Parts::from(vm), services, navigation, linkOpener(vm),
                            {});
    daemon->on("connect", {FakeDaemon::reply({{"ok", false}, {"error", "singbox_missing"}})});
    // Connects through the controller, with no home view model around: the banners follow the
    // state and not the button.
    await(vm.connection.connect());
    ASSERT_EQ(vm.vpn().connectionState(), State::Failed);

    // The demo account has an unpaid invoice.
    EXPECT_EQ(bannerKinds(banners),
              (std::vector<BannerKind>{BannerKind::Failure, BannerKind::PendingPayment}));
    // The row is looked up because the server banner may stand above it. The roles are then read
    // through data(), as a view would do.
    const auto failure = banners.index(bannerRow(banners, BannerKind::Failure));
    EXPECT_EQ(banners.data(failure, HomeBannerModel::TitleRole).toString().toStdString(),
              text("banner_daemon_error_title"));
    EXPECT_EQ(banners.data(failure, HomeBannerModel::AccentRole).value<QColor>(),
              design::Palette::error);
    // This string is also the name act() expects, so a view can hand it straight back.
    EXPECT_EQ(banners.data(failure, HomeBannerModel::KindRole).toString(), "failure");

    const auto connects = daemon->count("connect");
    // Replaces the scripted refusal, so that the retry can succeed.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 1}})});
    banners.act("failure");
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
    EXPECT_EQ(daemon->count("connect"), connects + 1);
    // The failure banner leaves with the Failed state, while the unpaid invoice is not touched by
    // connecting.
    EXPECT_EQ(bannerKinds(banners), (std::vector<BannerKind>{BannerKind::PendingPayment}));
    // A kind that is not shown does nothing.
    banners.act("failure");
    pumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(daemon->count("connect"), connects + 1);
}

TEST_F(HomeTest, CancellingAnInvoiceAlwaysAsksAndNamesOnlyARealBonus) {
    auto& vm = ready();
    HomeBannerModel banners(HomeBannerModel::Parts::from(vm), services, navigation, linkOpener(vm),
                            {});
    QSignalSpy payments(&banners, &HomeBannerModel::paymentRequested);
    // Counts what reached the service, so the test tells "asked" from "sent" by requests and not
    // by the model's own word.
    const auto cancels = [&] { return requestsTo("backend", "POST", "/v1/cancel-invoice"); };

    banners.act("pendingPayment");
    ASSERT_EQ(payments.count(), 1);
    EXPECT_EQ(payments[0][0].toString(), "10422");

    // Without a bonus: still asked, without the bonus line; keeping sends nothing.
    banners.actSecondary("pendingPayment");
    EXPECT_TRUE(banners.cancelAlertShown());
    EXPECT_TRUE(banners.cancelAlertMessage().isEmpty());
    EXPECT_EQ(banners.cancelAlertTitle().toStdString(), text("invoice_cancel_title"));
    banners.keepInvoice();
    EXPECT_FALSE(banners.cancelAlertShown());
    pumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(cancels(), 0u);

    // The two values stand on either side of the limit: 0.009 is less than a cent and gets no
    // bonus line, 0.01 is the smallest amount here that is named.
    for (const double credit : {0.009, 0.01}) {
        SCOPED_TRACE(credit);
        // Works on a copy and hands it back through setSubscriptionData, the way new data reaches
        // the account.
        auto subscription = *vm.account.subscriptionData();
        subscription.unpaidInvoice->creditApplied = credit;
        vm.account.setSubscriptionData(subscription);
        banners.actSecondary("pendingPayment");
        EXPECT_EQ(banners.cancelAlertMessage().contains(QStringLiteral("0.01")), credit > 0.009);
        EXPECT_EQ(banners.cancelAlertMessage().isEmpty(), credit <= 0.009);
        // Closes the question, so the next round opens a new one and its text comes from the new
        // credit.
        banners.keepInvoice();
    }

    banners.actSecondary("pendingPayment");
    banners.confirmCancel();
    // Checked before any request is given time to run: the question closes on the tap and does not
    // wait for the service.
    EXPECT_FALSE(banners.cancelAlertShown());
    ASSERT_TRUE(runWithRequests([&] { return cancels() == 1; }));
}

// Both badges follow settings rather than the state of the tunnel, which is never started here.
// The second half then checks that one tap on the gate banner changes the setting and also asks
// for a stop.
TEST_F(HomeTest, TheBadgesFollowTheSettingsAndTheGateBannerTurnsTheKillSwitchOff) {
    auto& vm = ready();
    HomeBannerModel banners(HomeBannerModel::Parts::from(vm), services, navigation, linkOpener(vm),
                            {});
    HomeViewModel home(HomeViewModel::Parts::from(vm), services);
    EXPECT_FALSE(home.showsKillSwitchBadge());
    services.appSettings.setKillSwitch(true);
    EXPECT_TRUE(home.showsKillSwitchBadge());

    using Split = data::SplitTunnel;
    const std::vector<Split::App> apps{
        {"/usr/bin/a", "A", {}}, {"/usr/bin/b", "B", {}}, {"/usr/bin/c", "C", {}}};
    // Three apps, to match the 3 in the plural text below. The badge names the mode and how many
    // apps it covers.
    await(vm.connection.applySplitTunnel({true, Split::Mode::exclude, apps}));
    EXPECT_TRUE(home.showsSplitBadge());
    EXPECT_EQ(home.splitBadgeLabel().toStdString(),
              services.localization.plural("split_active_exclude", 3));
    EXPECT_EQ(home.splitBadgeA11yLabel().toStdString(),
              text("split_title") + ": " + home.splitBadgeLabel().toStdString());
    // Switched on but with an empty list, split tunnelling affects nothing, so there is no badge.
    // The next case is the reverse: the apps are there but the switch is off.
    await(vm.connection.applySplitTunnel({true, Split::Mode::exclude, {}}));
    EXPECT_FALSE(home.showsSplitBadge());
    await(vm.connection.applySplitTunnel({false, Split::Mode::include, apps}));
    EXPECT_FALSE(home.showsSplitBadge());
    // Sets the hold directly, so the test needs no subscription that runs out under a live tunnel.
    vm.vpn().setHeldBySubscription(true);
    EXPECT_EQ(home.statusText().toStdString(), text("status_kill_switch_holding"));
    ASSERT_FALSE(bannerKinds(banners).empty());
    EXPECT_EQ(bannerKinds(banners).front(), BannerKind::KillSwitchGate);

    // Counted beforehand because the steps above may have asked for stops of their own.
    const auto stops = vm.connection.stopRequests();
    banners.act("killSwitchGate");
    EXPECT_EQ(settings->boolean(keys::killSwitchKey), false);
    EXPECT_EQ(vm.connection.stopRequests(), stops + 1);
    EXPECT_EQ(logged("vpn: kill switch turned off from the home banner"), 1);
    EXPECT_FALSE(home.showsKillSwitchBadge());
}

TEST_F(HomeTest, ALockedServerClosesTheSheetAndOpensTheSubscriptionScreenLater) {
    auto& vm = ready();
    vm.connection.selectServer(std::string("de-fra-1"));
    // Held by pointer so that the test can destroy the sheet between the tap and the delayed
    // opening.
    auto sheet = std::make_unique<ServerSheetModel>(
        ServerSheetModel::Parts::from(vm), services,
        [&] { navigation.show(MainNavigation::ProfileScreen::Subscription); });
    QSignalSpy closed(sheet.get(), &ServerSheetModel::closeRequested);

    sheet->choose(rowOf(*sheet, "us-nyc-1"));
    EXPECT_EQ(closed.count(), 1);
    // The sheet is gone by the time the screen opens.
    sheet.reset();
    // Together with the next step this pins the delay at 450 ms: nothing at 449, open at 450. The
    // sheet is already gone, so the pending call must not rely on it.
    clock.advance(449ms);
    EXPECT_EQ(navigation.selection(), SidebarItem::Home);
    clock.advance(1ms);
    EXPECT_EQ(navigation.selection(), SidebarItem::Subscription);
    // A tap on a locked row leaves the earlier choice in place.
    EXPECT_EQ(vm.account.selectedServerId(), "de-fra-1");

    // A sheet taken down as soon as it asks to close still opens the screen later.
    navigation.select(SidebarItem::Home);
    auto closing = std::make_unique<ServerSheetModel>(
        ServerSheetModel::Parts::from(vm), services,
        [&] { navigation.show(MainNavigation::ProfileScreen::Subscription); });
    // Destroys the model from inside its own signal, while choose() is still on the stack. For
    // this to work, choose() must not touch the model any more once it has emitted closeRequested.
    QObject::connect(closing.get(), &ServerSheetModel::closeRequested, [&] { closing.reset(); });
    closing->choose(rowOf(*closing, "us-nyc-1"));
    EXPECT_FALSE(closing);
    clock.advance(450ms);
    EXPECT_EQ(navigation.selection(), SidebarItem::Subscription);

    // Without the action a locked row does not react.
    ServerSheetModel bare(ServerSheetModel::Parts::from(vm), services, {});
    QSignalSpy bareClosed(&bare, &ServerSheetModel::closeRequested);
    bare.choose(rowOf(bare, "us-nyc-1"));
    EXPECT_EQ(bareClosed.count(), 0);
}

TEST_F(HomeTest, ChoosingTheServerInUseKeepsTheTunnelAndAnotherSwitchesIt) {
    auto& vm = connectedTo("de-fra-1");
    ServerSheetModel sheet(ServerSheetModel::Parts::from(vm), services, {});
    QSignalSpy closed(&sheet, &ServerSheetModel::closeRequested);
    // Marks the end of the connect's own traffic, so that only commands sent after it count below.
    const auto sent = daemon->requests.size();

    // The server in use is still a valid choice: the sheet closes as for another one, but nothing
    // goes to the daemon.
    sheet.choose(rowOf(sheet, "de-fra-1"));
    EXPECT_EQ(closed.count(), 1);
    // Gives a delayed reconnect time to show itself before the check that nothing was sent.
    advanceQuietly(3s);
    EXPECT_TRUE(commandsFrom(sent).empty());
    EXPECT_FALSE(vm.vpn().switching());

    sheet.choose(rowOf(sheet, "nl-ams-1"));
    EXPECT_EQ(closed.count(), 2);
    // The first connect came from connectedTo, so the second one is the switch.
    ASSERT_TRUE(runWithRequests([&] { return daemon->count("connect") >= 2; }));
    EXPECT_EQ(vm.account.selectedServerId(), "nl-ams-1");
    // Read from the sheet that was open all along, so its rows must have followed the new choice.
    EXPECT_EQ(sheet.rows()[static_cast<std::size_t>(rowOf(sheet, "nl-ams-1"))].trailing,
              "checkmark");
}

TEST_F(HomeTest, ThePortHoppingSwitchStartsFromTheStoredValueAndHandsOnOnlyChanges) {
    auto& vm = ready();
    // Starts with nothing stored, which the sheets below have to show as switched off.
    settings->remove(keys::portHoppingKey);
    {
        // Each sheet lives in a block of its own, so the next one cannot take anything over from
        // it and has to read the settings.
        PortHoppingSheetModel automatic(PortHoppingSheetModel::Parts::from(vm), services);
        EXPECT_FALSE(automatic.showsObfs());
        // The engine's "20000:50000", as people read a range.
        EXPECT_TRUE(automatic.note().contains(QStringLiteral("20000\u201350000")));
        EXPECT_FALSE(automatic.note().contains(QLatin1Char(':')));
    }
    vm.connection.selectServer(std::string("se-sto-1"));
    // Counts over both sheets that follow, so the number at the end is a running total.
    QSignalSpy settingsChanged(&vm.connection, &ConnectionController::tunnelSettingsChanged);
    {
        PortHoppingSheetModel sheet(PortHoppingSheetModel::Parts::from(vm), services);
        EXPECT_TRUE(sheet.showsObfs());
        EXPECT_EQ(sheet.obfsTypeText(), "Salamander");
        EXPECT_FALSE(sheet.hopping());
        EXPECT_TRUE(sheet.note().contains(
            QString::fromStdString(readablePortRanges(vm.account.selectedServerHopPorts()))));
        sheet.setHopping(true);
        // Repeats the value already set. It must not count as a change, since the signal is for
        // changes the tunnel has to follow.
        sheet.setHopping(true);
        EXPECT_EQ(settingsChanged.count(), 1);
        EXPECT_EQ(settings->boolean(keys::portHoppingKey), true);
    }
    // Shown again: the stored value, not the last sheet's.
    settings->setBool(keys::portHoppingKey, false);
    PortHoppingSheetModel again(PortHoppingSheetModel::Parts::from(vm), services);
    EXPECT_FALSE(again.hopping());
    again.setHopping(true);
    again.setHopping(false);
    // One change from the first sheet and two from this one, on and off again. Writing the setting
    // directly in between is not counted.
    EXPECT_EQ(settingsChanged.count(), 3);
}

TEST_F(HomeTest, AChangeOfLanguageRedrawsTheScreenAndItsSheets) {
    auto& vm = ready();
    subscriptionGate(vm, "no_subscription");
    // Without a chosen server the capsule shows a translated text. A server's own name might read
    // the same in both languages and prove nothing.
    vm.connection.selectServer(std::nullopt);
    HomeViewModel home(HomeViewModel::Parts::from(vm), services);
    HomeBannerModel banners(HomeBannerModel::Parts::from(vm), services, navigation, linkOpener(vm),
                            {});
    ServerSheetModel servers(ServerSheetModel::Parts::from(vm), services, {});
    PortHoppingSheetModel hopping(PortHoppingSheetModel::Parts::from(vm), services);
    // Uses the opener that linkOpener made for the banners above, so the banner model has to be
    // built first.
    NotificationsSheetModel notices(NotificationsSheetModel::Parts::from(vm), services, *links);
    home.appeared();
    // The spies are attached once the models are built and the screen is shown, so what they count
    // comes from the change of language.
    QSignalSpy homeChanged(&home, &HomeViewModel::changed);
    QSignalSpy footerChanged(&banners, &HomeBannerModel::footerChanged);
    QSignalSpy hoppingChanged(&hopping, &PortHoppingSheetModel::changed);
    QSignalSpy noticesChanged(&notices, &NotificationsSheetModel::changed);

    const auto english = text("server_auto");
    services.localization.set("ru");
    // If both languages had the same text here, the comparisons below would pass without anything
    // being redrawn.
    ASSERT_NE(text("server_auto"), english);
    ASSERT_TRUE(home.serverAutomatic());
    EXPECT_EQ(home.serverTitle().toStdString(), text("server_auto"));
    // At least one: a change of language may reach the model by more than one way, and extra
    // notices do no harm.
    EXPECT_GE(homeChanged.count(), 1);
    const auto& gate =
        banners.rows()[static_cast<std::size_t>(bannerRow(banners, BannerKind::NoSubscription))];
    EXPECT_EQ(gate.title, text("banner_no_sub_title"));
    EXPECT_GE(footerChanged.count(), 1);
    EXPECT_EQ(servers.rows().front().name, text("server_auto"));
    EXPECT_GE(hoppingChanged.count(), 1);
    EXPECT_GE(noticesChanged.count(), 1);
    home.disappeared();
}

TEST_F(HomeTest, TappingAMessageMarksItReadAndOpensItsLinkByTheRule) {
    auto& vm = ready();
    // The address comes from the services for the current site, because the rule for links
    // compares a message's host with it. A fixed host would test nothing once the site changed.
    const QUrl payment(
        QString::fromStdString(services.endpoints.paymenterBase(vm.session.site().id)));
    // Without a host the link built next would match no payment page, and the test would fail far
    // from the cause.
    ASSERT_FALSE(payment.host().isEmpty());
    const std::string paymentPage = "https://" + payment.host().toStdString() + "/invoice/7";
    const Json list = Json::array({
        {{"id", 1},
         {"title", "pay"},
         {"body", "b"},
         {"url", paymentPage},
         {"created_at", "2025-03-17T12:00:03Z"}},
        {{"id", 2},
         {"title", "news"},
         {"body", "b"},
         {"url", "https://news.example.org/a"},
         {"created_at", "2025-03-17T12:00:02Z"}},
        {{"id", 3},
         {"title", "plain"},
         {"body", "b"},
         {"url", "http://news.example.org/a"},
         {"created_at", "2025-03-17T12:00:01Z"}},
    });
    auto answer = rule("backend", "GET", "/v1/notifications");
    answer.body =
        Json{{"notifications", list}, {"unread_count", 3}, {"latest_id", 3}, {"has_more", false}}
            .dump();
    answer.contentType = "application/json";
    service->setRules({answer}, false);

    // linkOpener creates the opener here, so the spy on links has to come after this line.
    NotificationsSheetModel sheet(NotificationsSheetModel::Parts::from(vm), services,
                                  linkOpener(vm));
    QSignalSpy pages(links.get(), &LinkOpener::webPageRequested);
    sheet.shown();
    ASSERT_TRUE(runWithRequests([&] { return vm.notices.cabinetNotifications().size() == 3; }));
    EXPECT_TRUE(sheet.readAllShown());
    // Finds messages by id, since the list may hold rows of other kinds as well. The "c:" in front
    // of the number marks the messages from the cabinet.
    const auto position = [&](const std::string& id) {
        for (std::size_t i = 0; i < sheet.rows().size(); ++i)
            if (sheet.rows()[i].id == id) return static_cast<int>(i);
        return -1;
    };

    sheet.tap(position("c:3"));
    sheet.tap(position("c:2"));
    // Two taps but one page: the plain http link of message 3 opens nothing, the https link of
    // message 2 goes to the browser.
    EXPECT_EQ(browserPages, (std::vector<QUrl>{QUrl("https://news.example.org/a")}));
    sheet.tap(position("c:1"));
    // The payment page is not ready at once like the browser link: it arrives through a signal
    // after requests have run, so the test waits for it.
    ASSERT_TRUE(runWithRequests([&] { return pages.count() == 1; }));
    EXPECT_EQ(pages[0][0].toUrl(), QUrl(QString::fromStdString(paymentPage)));
    // The host goes along with the page, as the second argument of the signal.
    EXPECT_EQ(pages[0][1].toString(), payment.host());
    EXPECT_EQ(browserPages.size(), 1u);
    for (const auto& row : sheet.rows()) {
        // Only messages from the cabinet were tapped; other rows may still be unread here.
        if (row.kind != NotificationRow::Kind::Cabinet) continue;
        EXPECT_TRUE(row.read) << row.id;
    }

    sheet.readAll();
    // Marking everything as read goes through the service, so the count reaches zero only after
    // its answer, and the button for it then disappears.
    ASSERT_TRUE(runWithRequests([&] { return vm.notices.unreadCount() == 0; }));
    EXPECT_FALSE(sheet.readAllShown());
    for (const auto& notice : vm.notices.notifications()) EXPECT_TRUE(notice.read) << notice.id;
}

}  // namespace
}  // namespace nimbra::app::test
