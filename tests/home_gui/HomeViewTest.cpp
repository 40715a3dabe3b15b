// The home screen in the whole main window, rendered offscreen over the real state object against
// the local service and a scripted daemon: each situation's picture against its reviewed
// reference, and what pictures cannot show (taps, the refused tap's shake, the per-frame driver,
// the banners' buttons, a small window).

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "App/Data/Settings/SettingsKeys.hpp"
#include "App/Design/QmlRoot.hpp"
#include "App/Design/Theme.hpp"
#include "App/UI/HomeModels.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/RootViewState.hpp"
#include "App/UI/ShellCommands.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "HomeWindow.hpp"
#include "tests/app/ConnectFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/PixelChecks.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/ReferenceImage.hpp"

namespace nimbra::app::test {
namespace {

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);

using nimbra::test::accessibleName;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;
using nimbra::test::shown;

class HomeViewTest : public HomeWindowFixture {
protected:
    // The screen's view model, as the QML made it.
    QObject* viewModel() { return find("HomeView")->property("vm").value<QObject*>(); }

    // Lets the QML animations settle (the state's clock stands still meanwhile), then keeps the
    // window's picture and compares it with its reference.
    void expectPicture(const char* name, int ms = 700) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
        const QImage image = quick().grabWindow();
        const QString file = QString::fromLatin1(name);
        EXPECT_TRUE(keepPicture(image, file + ".png"));
        EXPECT_TRUE(matchesReference(image, file));
    }

    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        scene->click(item);
    }

    // The ring's frames taken over `ms` of real time.
    int framesOver(int ms) {
        auto* ring = find("connectRing");
        const int before = ring->property("driverFrames").toInt();
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
        return ring->property("driverFrames").toInt() - before;
    }

    void gate(AppState& vm, int status, const std::string& code) {
        auto out = answering("backend", "GET", subscriptionPath, status);
        out.body = Json{{"error", {{"code", code}, {"message", "scripted"}}}}.dump();
        out.contentType = "application/json";
        service->setRules({out}, false);
        await(vm.account.refreshSubscription());
        ASSERT_EQ(vm.account.subscriptionGate(), code);
    }

    // An item's box in the window.
    static QRectF box(QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // The banners on the screen, top to bottom.
    std::vector<QQuickItem*> bannerItems() {
        std::vector<QQuickItem*> out;
        for (auto* child : find("bannerStack")->childItems())
            if (child->objectName().startsWith(QLatin1String("banner_")) && child->isVisible())
                out.push_back(child);
        return out;
    }

    void resizeTo(QSize size) {
        quick().resize(size);
        pumpUntil([&] { return quick().size() == size; });
        pumpUntil([] { return false; }, 300ms);
    }

    // A connect the daemon refuses: the failure banner joins the others.
    void failAConnect(AppState& vm) {
        daemon->on("connect",
                   {FakeDaemon::reply({{"ok", false}, {"error", "start_failed"}}, 300ms)});
        click(find("connectButton"));
        ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Failed; }));
        ASSERT_TRUE(pumpUntil([&] { return shown(find("banner_failure")); }));
    }

    // At the column's top, what says and changes the connection is in the visible part of the
    // column and under no banner; the scroll bar shows exactly when the column overflows.
    void expectTheConnectionInSight() {
        auto* scroll = find("homeScroll");
        scroll->setProperty("contentY", 0.0);
        pumpUntil([] { return false; }, 50ms);
        const QRectF view = box(scroll);
        EXPECT_GE(view.top(), 0);
        EXPECT_LE(view.bottom(), quick().height() + 0.5);
        for (const char* name :
             {"homeLogo", "serverCapsule", "connectRing", "connectButton", "statusText"}) {
            SCOPED_TRACE(name);
            auto* item = find(name);
            ASSERT_TRUE(shown(item));
            const QRectF at = box(item);
            EXPECT_TRUE(view.contains(at))
                << at.top() << ".." << at.bottom() << " in " << view.top() << ".." << view.bottom();
            for (auto* banner : bannerItems())
                EXPECT_FALSE(box(banner).intersects(at)) << banner->objectName().toStdString();
        }
        const bool overflows =
            scroll->property("contentHeight").toDouble() > scroll->height() + 0.5;
        EXPECT_EQ(shown(find("scrollBar")), overflows);
    }
};

// The comparison sees colour: the same screen with its background in the card's colour, one of
// the palette's nearest pairs, is not the reference; the render as it is, is.
TEST_F(HomeViewTest, TheReferenceComparisonTellsTheBackgroundFromTheCardColour) {
    if (qEnvironmentVariableIntValue("NIMBRA_UPDATE_REFERENCES") == 1)
        GTEST_SKIP() << "writing references: a recoloured picture must not become one";
    auto& vm = ready(noUpdateGate());
    open(vm);
    pumpUntil([] { return false; }, 700ms);
    const QImage image = quick().grabWindow().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(matchesReference(image, "home-disconnected"));

    QImage recoloured = image;
    const QRgb background = design::Palette::bg.rgba();
    qsizetype changed = 0;
    for (int y = 0; y < recoloured.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(recoloured.scanLine(y));
        for (int x = 0; x < recoloured.width(); ++x) {
            if (line[x] != background) continue;
            line[x] = design::Palette::card.rgba();
            ++changed;
        }
    }
    ASSERT_GT(changed, recoloured.width() * recoloured.height() / 4);
    EXPECT_FALSE(matchesReference(recoloured, "home-disconnected"));
}

TEST_F(HomeViewTest, ATapConnectsThroughTheFillAndTheEffectsRunOnlyWhileSettledAndSeen) {
    auto& vm = ready(noUpdateGate());
    open(vm);
    auto* button = find("connectButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(accessibleName(button).toStdString(), text("a11y_connect_off"));
    EXPECT_EQ(find("statusText")->property("text").toString().toStdString(),
              text("status_disconnected"));
    EXPECT_FALSE(shown(find("statusDetails")));
    // Nothing moves while disconnected.
    EXPECT_FALSE(find("connectRing")->property("perFrame").toBool());
    EXPECT_EQ(framesOver(300), 0);
    expectPicture("home-disconnected");

    // The daemon brings the tunnel up 1.5 s into the attempt (on the state's clock, which stands
    // still while the ring fills on the screen's own).
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 1500ms)});
    click(button);
    ASSERT_TRUE(pumpUntil([&] { return vm.vpn().connectionState() == State::Connecting; }));
    EXPECT_EQ(connectRequests().size(), 1u);
    EXPECT_TRUE(shown(find("statusDots")));
    // The dots are the ellipsis: the text has none of its own beside them.
    EXPECT_EQ(find("statusText")->property("text").toString().toStdString() + "\u2026",
              text("status_connecting"));
    expectPicture("home-connecting", 2400);
    EXPECT_NEAR(find("connectRing")->property("arcProgress").toDouble(), 1, 1e-6);

    ASSERT_TRUE(runWithRequests([&] {
        return vm.vpn().connectionState() == State::Connected && vm.health.externalIP() &&
               viewModel()->property("detailsVisible").toBool();
    }));
    EXPECT_TRUE(pumpUntil([&] { return find("statusDetails")->opacity() == 1; }));
    EXPECT_EQ(accessibleName(button).toStdString(), text("a11y_connect_on"));
    EXPECT_EQ(find("addressText")->property("text").toString(),
              QStringLiteral("IP: ") + QString::fromStdString(*vm.health.externalIP()));

    // Settled and seen: a frame each display frame. A hidden window takes none.
    EXPECT_TRUE(find("connectRing")->property("perFrame").toBool());
    EXPECT_GT(framesOver(300), 3);
    quick().hide();
    ASSERT_TRUE(pumpUntil([&] { return !find("connectRing")->property("perFrame").toBool(); }));
    EXPECT_EQ(framesOver(300), 0);
    quick().show();
    ASSERT_TRUE(pumpUntil([&] { return find("connectRing")->property("perFrame").toBool(); }));
    // Shown again, the effects start their cycle from this moment, which the still clock keeps.
    expectPicture("home-connected");

    // A second tap stops the tunnel; the driver stops with the connected look.
    click(button);
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    EXPECT_FALSE(find("connectRing")->property("perFrame").toBool());
}

TEST_F(HomeViewTest, AFailedConnectShowsItsBannerWhoseButtonTriesAgain) {
    auto& vm = ready(noUpdateGate());
    open(vm);
    daemon->on("connect", {FakeDaemon::reply({{"ok", false}, {"error", "start_failed"}}, 300ms)});
    click(find("connectButton"));
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Failed; }));
    ASSERT_TRUE(pumpUntil([&] { return shown(find("banner_failure")); }));
    EXPECT_EQ(find("statusText")->property("text").toString().toStdString(), text("status_failed"));
    // The toast names the cause the banner names, in the same words.
    ASSERT_TRUE(vm.root.toast());
    EXPECT_EQ(vm.root.toast()->text.toStdString(), text("banner_vpn_start_title"));
    expectPicture("home-failed");

    // The banner's button is the retry.
    const auto connects = connectRequests().size();
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
    auto* banner = find("banner_failure");
    click(nimbra::test::findItem(banner, QLatin1String("inlineAccent"))
              ? nimbra::test::findItem(banner, QLatin1String("inlineAccent"))
              : nimbra::test::findItem(banner, QLatin1String("inlineNeutral")));
    ASSERT_TRUE(runWithRequests([&] { return connectRequests().size() > connects; }));
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
    stopTunnel(vm);
}

TEST_F(HomeViewTest, HeldByTheKillSwitchShowsTheGateBannerAndTheBadge) {
    auto& vm = connectedTo(std::nullopt, noUpdateGate());
    services.appSettings.setKillSwitch(true);
    daemon->on("hold", {FakeDaemon::reply({{"ok", true}, {"killswitch", true}})});
    gate(vm, 402, "subscription_unpaid");
    ASSERT_TRUE(vm.vpn().heldBySubscription());
    open(vm);
    EXPECT_TRUE(shown(find("killSwitchBadge")));
    EXPECT_TRUE(shown(find("banner_killSwitchGate")));
    EXPECT_TRUE(shown(find("banner_unpaidSubscription")));
    EXPECT_EQ(find("statusText")->property("text").toString().toStdString(),
              text("status_kill_switch_holding"));
    expectPicture("home-held");

    // A tap while held lets the network go.
    click(find("connectButton"));
    ASSERT_TRUE(runUntil([&] { return !vm.vpn().heldBySubscription(); }));
}

TEST_F(HomeViewTest, ARefusedTapShakesTheButtonAndConnectsNothingInTheSmallestWindow) {
    auto& vm = ready(noUpdateGate());
    gate(vm, 404, "no_subscription");
    open(vm, {640, 620});
    auto* ring = find("connectRing");
    click(find("connectButton"));
    EXPECT_TRUE(viewModel()->property("denied").toBool());
    EXPECT_TRUE(pumpUntil([&] { return std::abs(ring->property("shakeOffset").toDouble()) > 1; }));
    advanceQuietly(1s);
    EXPECT_FALSE(viewModel()->property("denied").toBool());
    EXPECT_TRUE(connectRequests().empty());

    // The column is taller than the window's room: it scrolls, and at its end the footer shows
    // whole.
    auto* scroll = find("homeScroll");
    auto* footer = find("homeFooter");
    ASSERT_TRUE(scroll && footer);
    const double room = scroll->height();
    const double content = scroll->property("contentHeight").toDouble();
    EXPECT_GE(content, find("homeColumn")->implicitHeight() - 0.5);
    scroll->setProperty("contentY", std::max(0.0, content - room));
    const QRectF onScreen = footer->mapRectToScene(QRectF(0, 0, footer->width(), footer->height()));
    EXPECT_LE(onScreen.bottom(), quick().height() + 0.5);
    EXPECT_GE(onScreen.left(), 0);
    EXPECT_LE(onScreen.right(), quick().width() + 0.5);
}

// The bonus-cancel alert belongs to the unpaid invoice's banner: once the invoice is gone (paid
// or cancelled elsewhere) the alert goes with it and nothing is cancelled.
TEST_F(HomeViewTest, TheCancelAlertClosesWithItsInvoiceAndReturnKeepsIt) {
    auto& vm = ready(noUpdateGate());
    const auto serve = [&](bool unpaid) {
        Json body{{"updated_at", "2025-03-19T07:00:00Z"},
                  {"servers", Json::array()},
                  {"plan", {{"is_trial", false}}}};
        if (unpaid)
            body["unpaid_invoice"] = {{"invoice_id", "10422"},
                                      {"amount", 20},
                                      {"currency", "EUR"},
                                      {"credit_applied", 2}};
        auto out = rule("backend", "GET", subscriptionPath);
        out.body = body.dump();
        out.contentType = "application/json";
        service->setRules({out}, false);
        await(vm.account.refreshSubscription());
    };
    serve(true);
    open(vm);
    auto* banners = find("HomeView")->property("banners").value<QObject*>();
    const auto askToCancel = [&] {
        auto* banner = find("banner_pendingPayment");
        ASSERT_TRUE(shown(banner));
        click(nimbra::test::findItem(banner, QLatin1String("secondaryButton")));
        ASSERT_TRUE(pumpUntil([&] { return shown(find("bonusCancelKeep")); }));
        EXPECT_TRUE(find("bonusCancelKeep")->hasActiveFocus());
    };

    // Return keeps the invoice, also with the destructive button focused.
    askToCancel();
    QTest::keyClick(&quick(), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return !banners->property("cancelAlertShown").toBool(); }));
    askToCancel();
    QTest::keyClick(&quick(), Qt::Key_Backtab);
    ASSERT_TRUE(pumpUntil([&] { return find("bonusCancelConfirm")->hasActiveFocus(); }));
    QTest::keyClick(&quick(), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return !banners->property("cancelAlertShown").toBool(); }));

    askToCancel();
    serve(false);
    EXPECT_TRUE(pumpUntil([&] { return !find("banner_pendingPayment"); }));
    EXPECT_TRUE(pumpUntil([&] { return !banners->property("cancelAlertShown").toBool(); }));
    EXPECT_TRUE(pumpUntil([&] { return !shown(find("bonusCancelKeep")); }));
    for (const char* role : {"backend", "account"})
        for (const auto& request : service->requests(role))
            EXPECT_EQ(request.path.find("cancel"), std::string::npos) << request.path;
}

// Every control of the screen is reached with Tab and worked with Space or Return.
TEST_F(HomeViewTest, TheKeyboardReachesAndWorksEveryControl) {
    auto& vm = ready(noUpdateGate());
    daemon->on("connect", {FakeDaemon::reply({{"ok", false}, {"error", "start_failed"}})});
    open(vm);
    QStringList reached;
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(&quick(), Qt::Key_Tab);
        if (auto* item = quick().activeFocusItem()) reached << item->objectName();
    }
    for (const char* name : {"serverCapsule", "connectButton", "footerPlan", "footerDevices"})
        EXPECT_TRUE(reached.contains(QLatin1String(name)))
            << name << " not in " << reached.join(", ").toStdString();

    auto* home = find("HomeView");
    for (const auto key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        find("serverCapsule")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&quick(), key);
        EXPECT_TRUE(pumpUntil([&] { return home->property("showServers").toBool(); }));
        home->setProperty("showServers", false);
        pumpUntil([] { return false; }, 400ms);
    }
    for (const auto key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        const auto before = connectRequests().size();
        find("connectButton")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&quick(), key);
        EXPECT_TRUE(runWithRequests([&] { return connectRequests().size() > before; }));
        ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Failed; }));
    }
}

// A window hidden while the arc fills or the button shakes moves nothing more: the motions stand
// at their ends at once.
TEST_F(HomeViewTest, AWindowHiddenMidMotionStopsItsMotionsAtTheirEnds) {
    auto& vm = ready(noUpdateGate());
    open(vm);
    auto* ring = find("connectRing");
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 1500ms)});
    click(find("connectButton"));
    ASSERT_TRUE(pumpUntil([&] { return vm.vpn().connectionState() == State::Connecting; }));
    // While the ring fills nothing is taken per frame.
    EXPECT_EQ(framesOver(200), 0);
    ASSERT_LT(ring->property("arcProgress").toDouble(), 0.9);
    quick().hide();
    EXPECT_TRUE(pumpUntil([&] { return ring->property("arcProgress").toDouble() == 1; }, 50ms));
    quick().show();
    vm.connection.disconnect();
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));

    gate(vm, 404, "no_subscription");
    pumpUntil([] { return false; }, 700ms);
    click(find("connectButton"));
    ASSERT_TRUE(viewModel()->property("denied").toBool());
    pumpUntil([] { return false; }, 100ms);
    ASSERT_GT(std::abs(ring->property("shakeOffset").toDouble()), 1e-3);
    quick().hide();
    EXPECT_TRUE(
        pumpUntil([&] { return std::abs(ring->property("shakeOffset").toDouble()) < 1e-6; }, 50ms));
}

// The connected time ticks once a second and keeps its width while it does: its digits are all
// as wide as one another, so the centred line does not jitter.
TEST_F(HomeViewTest, TheConnectedTimeTicksEachSecondWithoutChangingWidth) {
    auto& vm = connectedTo(std::nullopt, noUpdateGate());
    open(vm);
    auto* elapsed = find("elapsedText");
    ASSERT_TRUE(pumpUntil([&] { return shown(elapsed); }));
    QStringList texts;
    std::set<double> widths;
    for (int second = 0; second < 10; ++second) {
        texts << elapsed->property("text").toString();
        widths.insert(std::round(elapsed->width() * 100) / 100);
        advanceQuietly(1s);
        pumpUntil([] { return false; }, 20ms);
    }
    EXPECT_EQ(texts.removeDuplicates(), 0);
    EXPECT_EQ(widths.size(), 1u);
}

// At the default and the smallest window, with two banners and with three, the logo, the
// capsule, the connect control and the status are in sight at the column's top and under no
// banner; the column scrolls, with its scroll bar in sight, to the banners under the footer.
TEST_F(HomeViewTest, BannersNeverCoverTheConnectionAndTheColumnScrollsToThem) {
    auto& vm = ready(noUpdateGate());
    open(vm, {820, 700});
    ASSERT_EQ(bannerItems().size(), 2u);
    // The footer's devices half says its caption once.
    const auto devices = accessibleName(find("footerDevices"));
    EXPECT_EQ(devices.count(QString::fromStdString(text("footer_devices"))), 1)
        << devices.toStdString();
    {
        SCOPED_TRACE("820x700, two banners");
        expectTheConnectionInSight();
        expectPicture("home-banners-820x700");
    }
    resizeTo({640, 620});
    {
        SCOPED_TRACE("640x620, two banners");
        expectTheConnectionInSight();
        expectPicture("home-banners-640x620");
    }

    failAConnect(vm);
    ASSERT_EQ(bannerItems().size(), 3u);
    {
        SCOPED_TRACE("640x620, three banners");
        expectTheConnectionInSight();
        EXPECT_TRUE(shown(find("scrollBar")));
        expectPicture("home-failed-640x620");
    }
    resizeTo({820, 700});
    {
        SCOPED_TRACE("820x700, three banners");
        expectTheConnectionInSight();
        EXPECT_TRUE(shown(find("scrollBar")));
        expectPicture("home-failed-820x700");
    }

    // At the column's end every banner is whole in sight, the last one 20 px above the bottom.
    resizeTo({640, 620});
    auto* scroll = find("homeScroll");
    const double end = scroll->property("contentHeight").toDouble() - scroll->height();
    ASSERT_GT(end, 0);
    scroll->setProperty("contentY", end);
    pumpUntil([] { return false; }, 50ms);
    const QRectF view = box(scroll);
    for (auto* banner : bannerItems())
        EXPECT_TRUE(view.contains(box(banner))) << banner->objectName().toStdString();
    EXPECT_NEAR(view.bottom() - box(bannerItems().back()).bottom(), 20, 0.5);
    expectPicture("home-failed-640x620-end");
}

// A click on an empty spot of a banner does nothing: not the footer under it, nor anything else,
// at the column's top (where the banners once floated over the footer) or its end.
TEST_F(HomeViewTest, AClickOnAnEmptySpotOfABannerDoesNothing) {
    auto& vm = ready(noUpdateGate());
    open(vm, {820, 700});
    failAConnect(vm);
    auto* home = find("HomeView");
    auto* banners = home->property("banners").value<QObject*>();
    const auto connects = connectRequests().size();
    auto* scroll = find("homeScroll");
    int clicked = 0;
    for (const double y : {0.0, scroll->property("contentHeight").toDouble() - scroll->height()}) {
        scroll->setProperty("contentY", y);
        pumpUntil([] { return false; }, 50ms);
        const QRectF view = box(scroll);
        for (auto* banner : bannerItems()) {
            for (const QPointF spot :
                 {QPointF(banner->width() * 0.25, 4), QPointF(banner->width() * 0.75, 4),
                  QPointF(banner->width() * 0.75, banner->height() - 4),
                  QPointF(4, banner->height() / 2)}) {
                const QPointF at = banner->mapToScene(spot);
                if (!view.contains(at)) continue;
                QTest::mouseClick(&quick(), Qt::LeftButton, {}, at.toPoint());
                ++clicked;
            }
        }
    }
    ASSERT_GT(clicked, 4);
    pumpUntil([] { return false; }, 600ms);
    EXPECT_TRUE(scene->navigation->path().empty());
    EXPECT_EQ(scene->navigation->selection(), MainNavigation::SidebarItem::Home);
    EXPECT_FALSE(home->property("showServers").toBool());
    EXPECT_FALSE(banners->property("cancelAlertShown").toBool());
    EXPECT_FALSE(find("linkWebSheet")->property("active").toBool());
    EXPECT_EQ(connectRequests().size(), connects);
}

// A banner keeps its clicks but not the column's pull: pulled down from a banner's empty spot at
// the column's top, the screen refreshes.
TEST_F(HomeViewTest, ThePullToRefreshStillWorksFromABanner) {
    auto& vm = ready(noUpdateGate());
    open(vm, {820, 700});
    auto* scroll = find("homeScroll");
    auto* banner = bannerItems().front();
    QPoint at = banner->mapToScene(QPointF(banner->width() / 2, 4)).toPoint();
    ASSERT_TRUE(box(scroll).contains(at));
    const auto refreshes = subscriptionRequests();
    QTest::mousePress(&quick(), Qt::LeftButton, {}, at);
    for (int i = 0; i < 12; ++i) {
        at.ry() += 15;
        QTest::mouseMove(&quick(), at, 16);
    }
    QTest::mouseRelease(&quick(), Qt::LeftButton, {}, at, 16);
    EXPECT_TRUE(runWithRequests([&] { return subscriptionRequests() > refreshes; }));
}

// Keyboard focus on a control out of the column's view scrolls the column to it, and back.
TEST_F(HomeViewTest, FocusOnAControlOutOfViewScrollsTheColumnToIt) {
    auto& vm = ready(noUpdateGate());
    open(vm, {640, 620});
    auto* scroll = find("homeScroll");
    auto* pay =
        nimbra::test::findItem(find("banner_pendingPayment"), QLatin1String("primaryButton"));
    ASSERT_TRUE(pay);
    ASSERT_FALSE(box(scroll).contains(box(pay))) << "the button starts out of view";
    pay->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(pumpUntil([&] { return box(scroll).contains(box(pay)); }));
    find("serverCapsule")->forceActiveFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(pumpUntil([&] { return box(scroll).contains(box(find("serverCapsule"))); }));

    // While a refresh runs its spinner holds the column's top: a control revealed there comes to
    // rest below the spinner, not under it.
    pay->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return box(scroll).contains(box(pay)); }));
    scroll->setProperty("refreshing", true);
    const qreal area = scroll->property("spinnerArea").toReal();
    ASSERT_TRUE(pumpUntil([&] { return scroll->property("topMargin").toReal() == area; }));
    auto* spinner = nimbra::test::findItem(scroll, QLatin1String("refreshSpinner"));
    ASSERT_TRUE(spinner && spinner->isVisible());
    auto* capsule = find("serverCapsule");
    capsule->forceActiveFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(pumpUntil([&] { return box(scroll).contains(box(capsule)); }));
    EXPECT_GE(box(capsule).top(), box(scroll).top() + area);
    EXPECT_FALSE(box(spinner).intersects(box(capsule)));
    pay->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(pumpUntil([&] { return box(scroll).contains(box(pay)); }));
}

// In a wide window the banners and the footer keep the width they read well at, centred under
// the ring.
TEST_F(HomeViewTest, BannersAndFooterAreCappedAndCentredInAWideWindow) {
    auto& vm = ready(noUpdateGate());
    open(vm, {1280, 900});
    const double cap = design::Theme().property("homeContentMaxWidth").toDouble();
    ASSERT_GT(cap, 0);
    const double centre = box(find("connectRing")).center().x();
    for (const char* name : {"bannerStack", "homeFooter"}) {
        SCOPED_TRACE(name);
        const QRectF at = box(find(name));
        EXPECT_LE(at.width(), cap + 0.5);
        EXPECT_GE(at.width(), cap - 0.5);
        EXPECT_NEAR(at.center().x(), centre, 1);
    }
    for (auto* banner : bannerItems()) EXPECT_LE(banner->width(), cap + 0.5);
    expectPicture("home-wide-1280x900");
}

}  // namespace
}  // namespace nimbra::app::test
