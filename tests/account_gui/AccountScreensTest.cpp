// The account and subscription screens rendered offscreen over the real state object and the
// local service: each plan view against a reviewed reference picture, Russian at the smallest
// window, and the presses that cancel a pending upgrade and open the top-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "App/UI/Billing/PurchaseCheckout.hpp"
#include "App/UI/HomeModels.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/ReferenceImage.hpp"

namespace nimbra::billing::test {
namespace {

// Dates in one zone and locale so that the pictures hold on any machine.
[[maybe_unused]] const auto* const accountScreensEnvironment = [] {
    // The lambda runs during static initialisation, so both variables are in place before main
    // starts and before the registered environment is set up. The final 1 overwrites values
    // inherited from the shell.
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // GoogleTest takes ownership of the environment, so nothing here deletes it. Keeping the
    // returned pointer gives the lambda a variable to initialise, which is what makes it run.
    return ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);
}();

using nimbra::test::centreOf;
using nimbra::test::cutTexts;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;

// One account screen as the main window's detail column shows it.
constexpr const char* accountScreenQml = R"(
import QtQuick
import QtQuick.Window
import Nimbra.Design
import Nimbra.UI

Window {
    id: window
    color: Theme.bg
    required property var home
    required property var navigation
    required property string screen

    Loader {
        anchors.fill: parent
        sourceComponent: window.screen === "profile" ? profile : subscription
    }
    Component {
        id: profile
        ProfileView {
            home: window.home
            navigation: window.navigation
        }
    }
    Component {
        id: subscription
        SubscriptionScreen {
            home: window.home
            navigation: window.navigation
        }
    }
}
)";

// One pushed account value, as the main window routes it.
constexpr const char* destinationQml = R"(
import QtQuick
import QtQuick.Window
import Nimbra.Design
import Nimbra.UI

Window {
    id: window
    color: Theme.bg
    required property var home
    required property var navigation
    required property int screen

    ProfileDestination {
        anchors.fill: parent
        home: window.home
        navigation: window.navigation
        screen: window.screen
    }
}
)";

// The demo service with changes.
Json demoService(const Json& changes) {
    // The base has neither a pending upgrade nor a pending invoice, so a case that needs one must
    // add it through the changes.
    Json service = Json::parse(R"({"id": "5121", "product_id": "12", "product_name": "Family",
        "device_limit": 5, "names": {"en": "Family"}, "status": "active", "price": 7.99,
        "currency": "EUR", "billing_period": 1, "billing_unit": "month", "plan_id": "m1",
        "expires_at": "2035-04-12T00:00:00Z", "cancellable": true, "renewal_source": "site"})");
    // A merge patch replaces the keys it names and keeps the others: {"status": "pending"} turns
    // "active" into "pending" while the price stays 7.99. Nested objects merge key by key, and a
    // null value removes its key.
    service.merge_patch(changes);
    return service;
}

// Puts a real QML window over the state that the base fixture starts. A test calls start(), then
// open() or openDocument(), waits with pumpUntil for a named item, and then clicks it or takes its
// picture. The window is bound to home and navigation and was created by the engine, so teardown
// runs window, engine, home, and last the model and services of the base.
class AccountScreensTest : public PriceConfirmTest {
protected:
    ~AccountScreensTest() override {
        window.reset();
        engine.reset();
        home.reset();
    }

    // The same answer goes to each of the three roles, because a client that fails over to a host
    // without the rule could receive a different list. A delay above 0 holds the answer back,
    // which keeps the loading state in view.
    void listServices(const Json& list, int delayMs = 0) {
        std::vector<Rule> rules;
        for (const char* role : {"backend", "backend-proxy-1", "backend-proxy-2"}) {
            auto rule = answer("GET", "/v1/services", 200, {{"services", list}});
            rule.role = role;
            rule.delayMs = delayMs;
            rules.push_back(rule);
        }
        service->setRules(rules, true);
    }

    // The document's Loader picks the account screen for "profile" and the subscription screen for
    // any other value.
    QQuickWindow& open(const char* screen, QSize size) {
        return openDocument(accountScreenQml, QString::fromLatin1(screen), size);
    }
    // Builds home, then the engine, then the window, replacing what an earlier call left. Reset
    // the window before calling this again: assigning home destroys the old object, which a window
    // still open would be bound to.
    QQuickWindow& openDocument(const char* qml, const QVariant& screen, QSize size) {
        home = std::make_unique<app::HomeModels>(*model, services, navigation,
                                                 app::HomeModels::Hooks{});
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine, nullptr, services.localization);
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl(QStringLiteral("file:///account.qml")));
        // These three are required properties in the QML, so they have to be given at creation;
        // setting them afterwards would be too late and creation would fail.
        window.reset(component.createWithInitialProperties(
            {{"home", QVariant::fromValue<QObject*>(home.get())},
             {"navigation", QVariant::fromValue<QObject*>(&navigation)},
             {"screen", screen}}));
        // The cast gives null both when creation failed and when the root is not a window. The
        // method returns a reference and has nothing to return then, so it prints the QML errors
        // and aborts the whole run.
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        quick->resize(size);
        quick->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        return *quick;
    }

    QQuickWindow& quick() { return *qobject_cast<QQuickWindow*>(window.get()); }
    // Starts one level above the content item where there is a parent, so that siblings of the
    // content item are also covered by find() and cut().
    QQuickItem* top() {
        auto* content = quick().contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    QQuickItem* find(const char* name) {
        return nimbra::test::findItem(top(), QLatin1String(name));
    }
    // Null means either missing or hidden, which lets the result serve directly as a pumpUntil
    // condition. Visibility here includes the parents: an item inside a hidden parent counts as
    // hidden.
    QQuickItem* shown(const char* name) {
        auto* item = find(name);
        return item && item->isVisible() ? item : nullptr;
    }
    // The press goes to the window at the item's centre, so whatever lies on top there receives
    // it. A null item fails the test, but the assertion leaves just this helper and the caller's
    // next line still runs.
    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, centreOf(item).toPoint());
    }

    // The condition is never true, so the events are pumped for the full 300 ms and the scene can
    // settle before the grab. The image is kept before the caller compares it, so it is there to
    // look at when the comparison fails.
    QImage picture(const std::string& name) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        QImage image = quick().grabWindow();
        EXPECT_TRUE(keepPicture(image, QString::fromStdString(name) + ".png"));
        return image;
    }
    // An empty string means that no text is cut; otherwise the texts found are joined, so that a
    // failed comparison with "" names them. The rectangle is the whole window, from 0,0 to its
    // current size.
    std::string cut() {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        return cutTexts(top(), QRectF(QPointF(0, 0), QSizeF(quick().size())))
            .join(" | ")
            .toStdString();
    }

    // Runs on the fixture's test clock, so delayed pushes wait for clock.advance(). It lives for
    // the whole test and keeps its path, while openDocument() rebuilds the three members below.
    app::MainNavigation navigation{clock};
    std::unique_ptr<app::HomeModels> home;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
};

// Each plan view the services call for, with the element that tells it.
TEST_F(AccountScreensTest, PlanViews) {
    // An absent list leaves the service's own answer in place, whereas an empty array is an answer
    // with no services: the first case relies on the one, the paywall case on the other.
    const struct {
        const char* name;
        std::optional<Json> list;
        const char* shows;
    } cases[] = {
        {"subscription-active", std::nullopt, "pendingUpgradeCard"},
        {"subscription-unpaid",
         Json::array({demoService({{"status", "pending"},
                                   {"pending_invoice",
                                    {{"invoice_id", "10460"},
                                     {"amount", 7.99},
                                     {"currency", "EUR"},
                                     {"due_at", "2035-04-19T00:00:00Z"}}}})}),
         "unpaidPayButton"},
        {"subscription-google-play-on-hold",
         Json::array({demoService(
             {{"renewal_source", "google_play"},
              {"google_play",
               {{"product_id", "gp.family"}, {"on_hold", true}, {"auto_renew", true}}}})}),
         "googlePlayCard"},
        {"subscription-app-store-renewal-off",
         Json::array({demoService({{"renewal_source", "app_store"},
                                   {"app_store", {{"auto_renew", false}}},
                                   {"pending_invoice",
                                    {{"invoice_id", "10461"},
                                     {"amount", 7.99},
                                     {"currency", "EUR"},
                                     {"credit_applied", 2}}}})}),
         "appStoreCard"},
        {"subscription-paywall", Json::array(), "catalogCard_13"},
    };
    // Each case starts from a reset service and a new model. At the end the objects go in order of
    // dependence, and waiting for idle services keeps requests of the old model from running into
    // the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        if (c.list) listServices(*c.list);
        start();
        open("subscription", {820, 700});
        ASSERT_TRUE(pumpUntil([&] { return shown(c.shows); }));
        EXPECT_TRUE(matchesReference(picture(c.name), c.name));
        window.reset();
        engine.reset();
        home.reset();
        model.reset();
        pumpUntil([&] { return services.idle(); });
    }
}

// Until the first load ends with nothing known, the skeleton shows.
TEST_F(AccountScreensTest, SkeletonWhileTheFirstLoadRuns) {
    // Signing in against an empty list leaves no plan known when the screen opens; a plan already
    // held would be shown in place of the skeleton.
    listServices(Json::array());
    start();
    service->setRules({}, false);
    // The 1500 ms must outlast the wait for the skeleton and the 300 ms that picture() spends
    // settling, which leaves about 1200 ms for the rest. A shorter delay could let the plan arrive
    // before the grab.
    listServices(Json::array({demoService(Json::object())}), 1500);
    open("subscription", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return shown("subscriptionSkeleton"); }));
    EXPECT_TRUE(matchesReference(picture("subscription-skeleton"), "subscription-skeleton"));
    ASSERT_TRUE(pumpUntil([&] { return shown("ActivePlanView"); }));
}

// The pending upgrade's cancel button, pressed twice: one request, and the card goes.
TEST_F(AccountScreensTest, CancelThePendingUpgradeFromTheCard) {
    start();
    open("subscription", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return shown("pendingUpgradeCancel"); }));
    click(find("pendingUpgradeCancel"));
    // No wait separates the two presses, so the second is aimed at a cancellation still under way.
    // The count of one request below depends on that.
    click(find("pendingUpgradeCancel"));
    ASSERT_TRUE(pumpUntil([&] { return !shown("pendingUpgradeCard"); }));
    EXPECT_EQ(requestsOf("POST", "/v1/cancel-pending-upgrade").size(), 1u);
    EXPECT_TRUE(shown("upgradeTargets"));
}

// On the catalogue of an account without a plan: a plan card picked and paid opens that plan's
// checkout.
TEST_F(AccountScreensTest, PaywallCardOpensItsPurchase) {
    listServices(Json::array());
    auto& flow = start();
    open("subscription", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return shown("catalogCard_13"); }));
    click(find("catalogCard_13"));
    // The item can exist while disabled, and a disabled item takes no mouse press, so the test
    // waits for the enabled state and not just for the button to appear.
    ASSERT_TRUE(pumpUntil([&] { return find("catalogPayButton")->isEnabled(); }));
    click(find("catalogPayButton"));
    ASSERT_TRUE(pumpUntil([&] { return flow.checkout() != nullptr; }));
    EXPECT_EQ(flow.checkout()->product().id, "13");
}

// Every account value pushed on the navigation opens its own screen.
TEST_F(AccountScreensTest, EveryPushedValueOpensItsScreen) {
    using P = app::ProfileScreen;
    const struct {
        P value;
        const char* screen;
    } cases[] = {
        {P::Subscription, "SubscriptionScreen"},
        {P::Upgrade, "UpgradeScreen"},
        {P::History, "HistoryScreen"},
        {P::Devices, "DevicesScreen"},
        {P::Cancel, "CancelScreen"},
        {P::Topup, "TopUpScreen"},
        {P::Log, "LogPane"},
    };
    // One signed-in model serves all the values; each turn rebuilds home, engine and window around
    // it. The value is passed as an int because the document declares its screen property as one.
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        openDocument(destinationQml, int(c.value), {820, 700});
        EXPECT_TRUE(pumpUntil([&] { return shown(c.screen); }));
        window.reset();
    }
}

// The account screen with its balance; the top-up button opens the top-up screen.
TEST_F(AccountScreensTest, ProfileOpensTopUp) {
    start();
    open("profile", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return shown("topUpButton"); }));
    EXPECT_TRUE(matchesReference(picture("profile"), "profile"));
    click(find("topUpButton"));
    // The press schedules the push on the test clock, which does not move by itself here, so it is
    // advanced by exactly the push delay before the path is awaited.
    clock.advance(app::MainNavigation::pushDelay);
    ASSERT_TRUE(pumpUntil([&] { return !navigation.path().empty(); }));
    EXPECT_EQ(navigation.path()[0], app::ProfileScreen::Topup);
}

// Sign-out asks first: "cancel" keeps the session; "sign out" ends it and removes this device
// from the account.
TEST_F(AccountScreensTest, SignOutAsksFirst) {
    start();
    open("profile", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return shown("logoutButton"); }));
    click(find("logoutButton"));
    ASSERT_TRUE(pumpUntil([&] { return shown("logoutConfirmNo"); }));
    click(find("logoutConfirmNo"));
    // Waits for the question to close before the sign-out button is pressed again, since an open
    // question could take that press.
    ASSERT_TRUE(pumpUntil([&] { return !shown("logoutConfirmNo"); }));
    EXPECT_EQ(model->root.phase(), app::RootState::Phase::Main);

    click(find("logoutButton"));
    ASSERT_TRUE(pumpUntil([&] { return shown("logoutConfirmYes"); }));
    click(find("logoutConfirmYes"));
    // Checked straight after the click, with no wait: the phase has to leave Main without waiting
    // for the service to answer.
    EXPECT_NE(model->root.phase(), app::RootState::Phase::Main);
    const auto deviceRemoved = [&] {
        for (const auto& request : service->requests("backend"))
            if (request.method == "DELETE" && request.path.starts_with("/v1/devices/")) return true;
        return false;
    };
    // The return to the sign-in phase and the DELETE request may come in either order, so both are
    // awaited in one condition. The path is matched by its prefix because the device's id follows
    // it.
    EXPECT_TRUE(runUntil(
        [&] { return model->root.phase() == app::RootState::Phase::Auth && deviceRemoved(); }));
}

// Russian runs longest: at the smallest window no text of the plan or the account is cut.
TEST_F(AccountScreensTest, InRussianAtTheSmallestSizeNothingIsCut) {
    // The language is chosen before start() and before the engine is prepared with the
    // localization, so the screens are built in Russian from the outset.
    services.localization.set("ru");
    start();
    open("subscription", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return shown("pendingUpgradeCard"); }));
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("subscription-ru-small"), "subscription-ru-small"));

    // The first window must go before open() replaces the home and engine that it uses; the model
    // stays signed in for the second screen.
    window.reset();
    open("profile", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return shown("topUpButton"); }));
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("profile-ru-small"), "profile-ru-small"));
}

}  // namespace
}  // namespace nimbra::billing::test
