// The catalogue's purchase block and the upgrade screen rendered offscreen over the real state
// object and the local service: their pictures against reviewed references, Russian at the
// smallest window, a purchase opened from a plan card and an upgrade through its price
// confirmation; and the upgrade prices' prefetch when it fails or is stopped.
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

#include "App/UI/Billing/BillingPresenter.hpp"
#include "App/UI/Billing/PurchaseCheckout.hpp"
#include "App/UI/HomeModels.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/UpgradeTargetsBlock.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/ReferenceImage.hpp"

namespace nimbra::billing::test {
namespace {

// Dates in one zone and locale so that the pictures hold on any machine.
[[maybe_unused]] const auto* const catalogScreensEnvironment = [] {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    return ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);
}();

using nimbra::test::centreOf;
using nimbra::test::cutTexts;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;
using nimbra::test::pumpUntil;

// The block or the screen as the main window's detail column shows it, with the billing sheets
// they lead to.
constexpr const char* catalogQml = R"(
import QtQuick
import QtQuick.Window
import Nimbra.Design
import Nimbra.UI

Window {
    id: window
    color: Theme.bg
    required property var home
    required property var appState
    required property var billing
    required property string screen

    Loader {
        anchors.fill: parent
        sourceComponent: window.screen === "upgrade" ? upgrade : catalog
    }
    Component {
        id: upgrade
        UpgradeScreen {
            home: window.home
            appState: window.appState
        }
    }
    Component {
        id: catalog
        Flickable {
            objectName: "catalogScroll"
            contentWidth: width
            contentHeight: column.height
            Column {
                id: column
                width: Math.min(parent.width - 2 * Theme.space16, Theme.size560)
                x: (parent.width - width) / 2
                topPadding: Theme.space8
                CatalogPurchaseBlock {
                    home: window.home
                    appState: window.appState
                    showsTrial: true
                }
            }
        }
    }
    CheckoutSheet {
        billing: window.billing
    }
    PriceConfirmSheet {
        billing: window.billing
    }
}
)";

class CatalogScreensTest : public PriceConfirmTest {
protected:
    ~CatalogScreensTest() override {
        window.reset();
        engine.reset();
        presenter.reset();
        home.reset();
    }

    QQuickWindow& open(const char* screen, QSize size) {
        auto& flow = BillingFlow::of(services, *model);
        home = std::make_unique<app::HomeModels>(*model, services, navigation,
                                                 app::HomeModels::Hooks{});
        presenter = std::make_unique<BillingPresenter>(flow, services, BillingPresenter::Hooks{});
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine, nullptr, services.localization);
        QQmlComponent component(engine.get());
        component.setData(catalogQml, QUrl(QStringLiteral("file:///catalog.qml")));
        window.reset(component.createWithInitialProperties(
            {{"home", QVariant::fromValue<QObject*>(home.get())},
             {"appState", QVariant::fromValue<QObject*>(model.get())},
             {"billing", QVariant::fromValue<QObject*>(presenter.get())},
             {"screen", QString::fromLatin1(screen)}}));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        quick->resize(size);
        quick->show();
        quick->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        return *quick;
    }

    QQuickWindow& quick() { return *qobject_cast<QQuickWindow*>(window.get()); }
    QQuickItem* top() {
        auto* content = quick().contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    // The item of that name that is drawn, popups included.
    QQuickItem* find(const char* name) { return findShown(top(), QLatin1String(name)); }
    static QQuickItem* findShown(QQuickItem* item, QLatin1String name) {
        if (!item || !item->isVisible()) return nullptr;
        if (item->objectName() == name) return item;
        for (auto* child : item->childItems())
            if (auto* found = findShown(child, name)) return found;
        return nullptr;
    }
    // Once the layout has settled.
    void settle() {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    bool opened(const char* sheet) {
        auto* popup = window->findChild<QObject*>(QLatin1String(sheet));
        return popup && popup->property("opened").toBool();
    }
    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        settle();
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, centreOf(item).toPoint());
    }
    // The model the item named `name` made for itself.
    QObject* modelOf(const char* name) {
        auto* item = find(name);
        return item ? item->property("model").value<QObject*>() : nullptr;
    }
    std::string textOf(const char* name) {
        auto* item = find(name);
        return item ? item->property("text").toString().toStdString() : std::string();
    }

    QImage picture(const std::string& name) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        QImage image = quick().grabWindow();
        EXPECT_TRUE(keepPicture(image, QString::fromStdString(name) + ".png"));
        return image;
    }
    std::string cut() {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        return cutTexts(top(), QRectF(QPointF(0, 0), QSizeF(quick().size())))
            .join(" | ")
            .toStdString();
    }

    // The demo service without period changes (its prices come from previews) and with a
    // second target the service does not know, whose preview it refuses.
    void previewModeServices() {
        const Json services = {
            {"services",
             {{{"id", "5121"},
               {"product_id", "12"},
               {"product_name", "Family"},
               {"device_limit", 5},
               {"status", "active"},
               {"price", 7.99},
               {"currency", "EUR"},
               {"billing_period", 1},
               {"billing_unit", "month"},
               {"expires_at", "2035-04-12T00:00:00Z"},
               {"upgrade_targets",
                {{{"product_id", "13"}, {"name", "Max"}, {"device_limit", 10}},
                 {{"product_id", "14"}, {"name", "Ultra"}, {"device_limit", 20}}}}}}}};
        service->setRules({answer("GET", "/v1/services", 200, services)}, true);
    }

    app::UpgradeTargetsModel& upgradeModel() {
        auto* found = qobject_cast<app::UpgradeTargetsModel*>(modelOf("UpgradeTargetsBlock"));
        EXPECT_TRUE(found);
        return *found;
    }

    app::MainNavigation navigation{clock};
    std::unique_ptr<app::HomeModels> home;
    std::unique_ptr<BillingPresenter> presenter;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
};

// The demo catalogue for a year: the struck former prices with their badges, the personal
// price, the server's badge, both notices and the trial's absence (its free tier is used).
TEST_F(CatalogScreensTest, CatalogueBlock) {
    start();
    open("catalog", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return find("catalogCard_13"); }));
    QMetaObject::invokeMethod(modelOf("CatalogPurchaseBlock"), "pickPeriod",
                              Q_ARG(QString, QString::fromStdString(services.localization.plural(
                                                 "period_months_short", 12))));
    ASSERT_TRUE(pumpUntil([&] { return find("catalogSaleNotice"); }));
    EXPECT_TRUE(find("catalogPersonalNotice"));
    EXPECT_FALSE(find("catalogTrialCard"));
    EXPECT_TRUE(matchesReference(picture("catalog-block"), "catalog-block"));
}

// A tap on a plan card and the pay button open the checkout of that plan at its price.
TEST_F(CatalogScreensTest, APurchaseOpensFromAPlanCard) {
    auto& flow = start();
    open("catalog", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return find("catalogCard_11"); }));
    // Five devices are chosen at first.
    EXPECT_EQ(textOf("catalogPayButton"), filled("btn_pay_amount", data::money(7.99, "EUR")));
    click(find("catalogCard_11"));
    ASSERT_TRUE(pumpUntil([&] {
        return textOf("catalogPayButton") == filled("btn_pay_amount", data::money(4.99, "EUR"));
    }));
    click(find("catalogPayButton"));
    ASSERT_TRUE(pumpUntil([&] { return flow.checkout() && opened("checkoutSheet"); }));
    EXPECT_EQ(flow.checkout()->product().id, "11");
    EXPECT_EQ(flow.checkout()->plan().id, "m1");
    ASSERT_TRUE(pumpUntil([&] { return textOf("checkoutPay").find("4.99") != std::string::npos; }))
        << textOf("checkoutPay");
    // The block's own purchase has returned: its button is free again.
    ASSERT_TRUE(pumpUntil([&] { return find("catalogPayButton")->isEnabled(); }));
}

// The upgrade's price asks for confirmation; confirmed, the upgrade of that plan is ordered and
// its invoice opened for payment.
TEST_F(CatalogScreensTest, AnUpgradeThroughThePriceConfirmation) {
    auto& flow = start();
    open("upgrade", {820, 700});
    // Once the catalogue is in, the plan of the default period goes with the choice.
    ASSERT_TRUE(pumpUntil([&] { return find("upgradeCard_13") && !find("upgradePriceShimmer"); }));
    ASSERT_TRUE(find("upgradeConfirmButton")->isEnabled());
    click(find("upgradeConfirmButton"));
    ASSERT_TRUE(pumpUntil([&] { return opened("priceConfirmSheet"); }));
    EXPECT_EQ(bodiesOf("/v1/upgrade-preview"), (std::vector<Json>{{{"service_id", "5121"},
                                                                   {"target_product_id", "13"},
                                                                   {"target_plan_id", "m1"}}}));
    EXPECT_TRUE(bodiesOf("/v1/upgrade-service").empty());
    click(find("priceConfirmButton"));
    ASSERT_TRUE(pumpUntil([&] { return flow.payContext().has_value(); }));
    EXPECT_EQ(bodiesOf("/v1/upgrade-service"), (std::vector<Json>{{{"service_id", "5121"},
                                                                   {"target_product_id", "13"},
                                                                   {"target_plan_id", "m1"}}}));
}

// Previews: the known target's price, a dash for the refused one; a later run asks again for the
// refused one only.
TEST_F(CatalogScreensTest, UpgradeWithAFailedPrice) {
    previewModeServices();
    start();
    open("upgrade", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return find("upgradeCard_14"); }));
    auto& targets = upgradeModel();
    ASSERT_TRUE(pumpUntil([&] { return targets.previewPrices().size() == 2; }));
    EXPECT_EQ(targets.previewPrices().at("14"), "\u2014");
    EXPECT_NE(targets.previewPrices().at("13"), "\u2014");
    EXPECT_EQ(targets.previewAmounts().count("14"), 0u);
    EXPECT_EQ(bodiesOf("/v1/upgrade-preview"),
              (std::vector<Json>{{{"service_id", "5121"}, {"target_product_id", "13"}},
                                 {{"service_id", "5121"}, {"target_product_id", "14"}}}));
    EXPECT_TRUE(matchesReference(picture("upgrade-failed-price"), "upgrade-failed-price"));

    // The account refreshed: only the failed price is asked for again.
    await(model->account.refreshServices());
    ASSERT_TRUE(pumpUntil([&] { return bodiesOf("/v1/upgrade-preview").size() == 3; }));
    EXPECT_EQ(bodiesOf("/v1/upgrade-preview")[2]["target_product_id"], "14");
}

// Stopped while a preview is under way, the prefetch writes nothing: no dash for a price that
// never failed.
TEST_F(CatalogScreensTest, AStoppedPrefetchWritesNothing) {
    previewModeServices();
    auto hang = app::test::answering("backend", "POST", "/v1/upgrade-preview", 200);
    hang.status.reset();
    hang.action = devservice::Rule::Action::hang;
    start();
    service->setRules({hang}, true);
    QObject owner;
    app::HomeModels models(*model, services, navigation, app::HomeModels::Hooks{});
    auto* targets = qobject_cast<app::UpgradeTargetsModel*>(models.makeUpgradeTargets(&owner));
    ASSERT_TRUE(targets);
    targets->setServiceId(QStringLiteral("5121"));
    core::CancelToken stop;
    auto prefetching = targets->prefetch(stop);
    ASSERT_TRUE(pumpUntil([&] { return !requestsOf("POST", "/v1/upgrade-preview").empty(); }));
    stop.cancel();
    ASSERT_TRUE(pumpUntil([&] { return prefetching.isReady(); }));
    EXPECT_TRUE(targets->previewPrices().empty());
    EXPECT_EQ(requestsOf("POST", "/v1/upgrade-preview").size(), 1u);
}

// Russian at the smallest window: neither the catalogue nor the upgrade cards cut a text.
TEST_F(CatalogScreensTest, InRussianAtTheSmallestSizeNothingIsCut) {
    services.localization.set("ru");
    start();
    open("catalog", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return find("catalogCard_13"); }));
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("catalog-block-ru-small"), "catalog-block-ru-small"));

    window.reset();
    open("upgrade", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return find("upgradeCard_13"); }));
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("upgrade-ru-small"), "upgrade-ru-small"));
}

}  // namespace
}  // namespace nimbra::billing::test
