// The account section's top-up and cancel screens rendered offscreen over the real state object
// and the local service: their pictures against reviewed references, Russian at the smallest
// window, and the presses that start a top-up and a cancellation.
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

#include "App/UI/HomeBannerModel.hpp"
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
[[maybe_unused]] const auto* const billingScreensEnvironment = [] {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    return ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);
}();

using nimbra::test::centreOf;
using nimbra::test::cutTexts;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;

// One pushed screen as the main window's detail column shows it.
constexpr const char* screenQml = R"(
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
        sourceComponent: window.screen === "topup" ? topUp : cancel
    }
    Component {
        id: topUp
        TopUpScreen {
            home: window.home
            navigation: window.navigation
        }
    }
    Component {
        id: cancel
        CancelScreen {
            home: window.home
            navigation: window.navigation
        }
    }
}
)";

class BillingScreensTest : public PriceConfirmTest {
protected:
    ~BillingScreensTest() override {
        window.reset();
        engine.reset();
        home.reset();
    }

    QQuickWindow& open(const char* screen, QSize size) {
        auto& vm = *model;
        home =
            std::make_unique<app::HomeModels>(vm, services, navigation, app::HomeModels::Hooks{});
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine, nullptr, services.localization);
        QQmlComponent component(engine.get());
        component.setData(screenQml, QUrl(QStringLiteral("file:///screen.qml")));
        window.reset(component.createWithInitialProperties(
            {{"home", QVariant::fromValue<QObject*>(home.get())},
             {"navigation", QVariant::fromValue<QObject*>(&navigation)},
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

    // Popups included.
    QQuickItem* top() {
        auto* content = quick().contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    QQuickItem* find(const char* name) {
        return nimbra::test::findItem(top(), QLatin1String(name));
    }

    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, centreOf(item).toPoint());
    }

    // Scrolls the screen to its end.
    void scrollDown(const char* scroll) {
        // Once the content has settled its height.
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        auto* flick = find(scroll);
        ASSERT_TRUE(flick);
        flick->setProperty(
            "contentY", std::max(0.0, flick->property("contentHeight").toReal() - flick->height()));
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }

    QImage picture(const std::string& name) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        QImage image = quick().grabWindow();
        EXPECT_TRUE(keepPicture(image, QString::fromStdString(name) + ".png"));
        return image;
    }

    // Texts drawn elided or past the window's edges.
    std::string cut() {
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
        return cutTexts(top(), QRectF(QPointF(0, 0), QSizeF(quick().size())))
            .join(" | ")
            .toStdString();
    }

    app::MainNavigation navigation{clock};
    std::unique_ptr<app::HomeModels> home;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
};

// "Pay" on the home screen's invoice banner opens that invoice's payment choice.
TEST_F(BillingScreensTest, TheInvoiceBannersPayOpensItsPaymentChoice) {
    auto& flow = start();
    home =
        std::make_unique<app::HomeModels>(*model, services, navigation, app::HomeModels::Hooks{});
    QObject owner;
    auto* banners = qobject_cast<app::HomeBannerModel*>(home->makeBanners(&owner));
    ASSERT_TRUE(banners);
    emit banners->paymentRequested(QStringLiteral("10457"), 12.5, QStringLiteral("EUR"));
    ASSERT_TRUE(flow.payContext());
    EXPECT_EQ(flow.payContext()->invoiceId, "10457");
}

// The balance, the amount typed into the field with its preset lit, both methods; the button
// hands the top-up to the flow, whose tax waits for confirmation.
TEST_F(BillingScreensTest, TopUpScreen) {
    auto& flow = start();
    open("topup", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return flow.siteMethodsAnswer() && find("topUpMethods"); }));
    auto* field = find("topUpAmountField");
    click(field);
    QTest::keyClick(&quick(), '2');
    QTest::keyClick(&quick(), '5');
    ASSERT_TRUE(pumpUntil([&] { return find("topUpButton")->isEnabled(); }));
    // No blinking cursor in the picture.
    field->setFocus(false);
    EXPECT_TRUE(matchesReference(picture("topup-screen"), "topup-screen"));

    click(find("topUpPreset_10"));
    EXPECT_EQ(field->property("text").toString(), "10");
    click(find("topUpButton"));
    ASSERT_TRUE(pumpUntil([&] { return flow.priceConfirm().has_value(); }));
    ASSERT_EQ(requestsOf("GET", "/v1/topup-preview").size(), 1u);
    EXPECT_EQ(requestsOf("GET", "/v1/topup-preview")[0].query, "amount=10.0&currency=EUR");
}

// The plan, both ways to end, a reason picked; the destructive confirmation over it, whose "no"
// sends nothing and whose "yes" sends the cancellation and closes the screen.
TEST_F(BillingScreensTest, CancelScreen) {
    start();
    navigation.show(app::ProfileScreen::Cancel);
    clock.advance(app::MainNavigation::pushDelay);
    open("cancel", {820, 700});
    ASSERT_TRUE(pumpUntil([&] { return find("cancelReason_cancel_reason_quality"); }));
    click(find("cancelReason_cancel_reason_quality"));
    EXPECT_TRUE(matchesReference(picture("cancel-screen"), "cancel-screen"));

    scrollDown("cancelScroll");
    click(find("cancelPlanButton"));
    ASSERT_TRUE(pumpUntil([&] { return find("cancelConfirmYes"); }));
    EXPECT_TRUE(matchesReference(picture("cancel-screen-confirm"), "cancel-screen-confirm"));
    click(find("cancelConfirmNo"));
    ASSERT_TRUE(pumpUntil([&] { return !find("cancelConfirmYes"); }));
    EXPECT_TRUE(requestsOf("POST", "/v1/cancel-service").empty());

    click(find("cancelPlanButton"));
    ASSERT_TRUE(pumpUntil([&] { return find("cancelConfirmYes"); }));
    click(find("cancelConfirmYes"));
    ASSERT_TRUE(pumpUntil([&] { return navigation.path().empty(); }));
    EXPECT_EQ(bodiesOf("/v1/cancel-service"),
              (std::vector<Json>{{{"service_id", "5121"},
                                  {"type", "end_of_period"},
                                  {"reason", text("cancel_reason_quality")}}}));
}

// Russian runs longest of the languages: at the smallest window neither screen cuts a text, nor
// do many balances or a long comment.
TEST_F(BillingScreensTest, InRussianAtTheSmallestSizeNothingIsCut) {
    services.localization.set("ru");
    service->setRules({answer("GET", "/v1/balance", 200,
                              {{"balance",
                                {{{"currency", "EUR"}, {"amount", 12.5}},
                                 {{"currency", "RUB"}, {"amount", 1234567.89}},
                                 {{"currency", "USD"}, {"amount", 99999.99}},
                                 {{"currency", "GBP"}, {"amount", 88888.88}}}}})},
                      true);
    auto& flow = start();
    open("topup", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return flow.siteMethodsAnswer() && find("topUpMethods"); }));
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("topup-screen-ru-small"), "topup-screen-ru-small"));

    window.reset();
    open("cancel", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return find("cancelComment"); }));
    find("cancelComment")->setProperty("text", QString(40, u'ж') + " " + QString(200, u'ы'));
    scrollDown("cancelScroll");
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("cancel-screen-ru-small"), "cancel-screen-ru-small"));
}

// The plan's name is the server's: markup in it draws nothing and fetches none of its images.
TEST_F(BillingScreensTest, CancelScreenDrawsThePlansNameAsPlainText) {
    start();
    const std::string name =
        "<img src=\"" + service->roleBase("backend") + "/plan.png\"><b>Family</b>";
    Json list = Json::array();
    for (const auto& s : model->account.services()) {
        Json entry = s.encode();
        entry.erase("device_limit");
        entry["product_name"] = name;
        list.push_back(entry);
    }
    service->setRules({answer("GET", "/v1/services", 200, {{"services", list}})}, true);
    await(model->account.refreshServices());
    open("cancel", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return find("cancelSummaryTitle"); }));
    EXPECT_EQ(find("cancelSummaryTitle")->property("text").toString().toStdString(), name);
    picture("cancel-screen-server-name");
    std::vector<std::string> images;
    for (const auto& request : service->requests())
        if (request.path.ends_with(".png")) images.push_back(request.path);
    EXPECT_EQ(images, std::vector<std::string>{});
}

// Keyboard alone at the smallest window: Tab walks the controls down to "plan_cancel", past the
// comment, each one in view as it takes the focus; Return there asks for the confirmation.
TEST_F(BillingScreensTest, CancelScreenByKeyboardAlone) {
    start();
    open("cancel", {640, 620});
    ASSERT_TRUE(pumpUntil([&] { return find("cancelComment"); }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    auto* button = find("cancelPlanButton");
    ASSERT_TRUE(button);
    for (int press = 0; press < 20 && !button->hasActiveFocus(); ++press) {
        QTest::keyClick(&quick(), Qt::Key_Tab);
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
        auto* focused = quick().activeFocusItem();
        ASSERT_TRUE(focused);
        const QRectF box =
            focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_TRUE(QRectF(0, 0, quick().width(), quick().height()).contains(box))
            << focused->objectName().toStdString() << " at " << box.y();
    }
    ASSERT_TRUE(button->hasActiveFocus());
    QTest::keyClick(&quick(), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return find("cancelConfirmYes"); }));
}

}  // namespace
}  // namespace nimbra::billing::test
