// The billing sheets rendered offscreen over the real billing flow and the local service: their
// pictures against reviewed references (Russian at the smallest size among them), the payment
// window's header on a gateway's page, and every way each sheet closes.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "App/Data/Models/DisplayText.hpp"
#include "App/UI/Billing/BillingPresenter.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "tests/billing/CheckoutFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/ReferenceImage.hpp"
#include "tests/fakes/WebProfileFolder.hpp"

namespace nimbra::billing::checkout_test {
namespace {

using namespace std::chrono_literals;

// The initializer runs before main, so the time zone and locale are set before the environment
// brings up the GUI application, and dates and numbers look the same on every machine. GoogleTest
// takes ownership of the environment object. The variable exists only for this side effect.
[[maybe_unused]] const auto* const environment = [] {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    return ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);
}();

using nimbra::test::cutTexts;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;

// The presenter as the root view holds it, with the start-now consent of a plan screen, in a
// window of the main window's smallest size.
constexpr const char* billingQml = R"(
import QtQuick
import QtQuick.Window
import Nimbra.Design
import Nimbra.UI

Window {
    id: window
    width: 640
    height: 620
    color: Theme.bg
    required property var billing

    StartNowConsentToggle {
        x: 24
        y: 24
        width: 400
        billing: window.billing
    }
    BillingPresenter {
        anchors.fill: parent
        billing: window.billing
    }
}
)";

// Holds the real flow, a presenter over it and a QML window that shows the presenter's sheets.
// Tests act through clicks and keys or through the flow, then check both the flow's state and what
// is drawn.
class BillingSheetsTest : public CheckoutTest {
protected:
    // Takes things down from the outside in: the window's items use the engine and the presenter,
    // and the presenter refers to the flow. The base fixture's clock and service are still alive
    // here, so moving the clock by one poll interval and running events lets a wait for the next
    // poll wake up and end before they go.
    ~BillingSheetsTest() override {
        window.reset();
        engine.reset();
        presenter.reset();
        flow_.reset();
        clock.advance(BillingFlow::pollInterval);
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    // Starts the flow and builds the window around it. Anything that shapes the first drawing,
    // such as the language, has to be set before this call.
    QQuickWindow& open(QSize size = {640, 620}) {
        start();
        presenter = std::make_unique<BillingPresenter>(
            *flow_, services, BillingPresenter::Hooks{.openOutside = [this](const QUrl& url) {
                // Links meant for the system's browser are only recorded and reported as opened,
                // so a test run starts no browser.
                opened.push_back(url.toString().toStdString());
                return true;
            }});
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine, nullptr, services.localization);
        // The web profile is set before any sheet with a web page can be created.
        nimbra::test::useTestWebProfile();
        QQmlComponent component(engine.get());
        // The file behind this URL does not exist; it serves as the base for the component and as
        // the name in its error messages.
        component.setData(billingQml, QUrl(QStringLiteral("file:///billing.qml")));
        // `billing` is a required property, so it must be given at creation; setting it afterwards
        // would be too late and creation would fail.
        window.reset(component.createWithInitialProperties(
            {{"billing", QVariant::fromValue<QObject*>(presenter.get())}}));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            // The method returns a reference, so there is nothing to hand back when the QML does
            // not load. The component's errors are printed first, as they are the only clue.
            std::abort();
        }
        // Overrides the 640 by 620 written in the QML, which is how the picture tests get their
        // larger size.
        quick->resize(size);
        quick->show();
        quick->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        // Key presses need a focused window, and activation arrives as a later event, so it is
        // given up to two seconds.
        pumpUntil([&] { return QGuiApplication::focusWindow() == quick; }, 2s);
        return *quick;
    }

    // Valid only after a test has created the window, as the pointer is dereferenced unchecked.
    QQuickWindow& quick() { return *qobject_cast<QQuickWindow*>(window.get()); }

    // Starts one level above the content item when it has a parent, so that items placed beside
    // the content are searched too.
    QQuickItem* root() {
        return quick().contentItem()->parentItem() ? quick().contentItem()->parentItem()
                                                   : quick().contentItem();
    }

    // By object name among the items drawn in the window, popups included.
    QQuickItem* find(const char* name) { return findIn(root(), QLatin1String(name)); }
    // Depth first, returning the first visible match or null. Visibility matters because a closed
    // sheet may keep a hidden item of the same name, and a click must not land on that one.
    static QQuickItem* findIn(QQuickItem* item, QLatin1String name) {
        if (!item) return nullptr;
        if (item->objectName() == name && item->isVisible()) return item;
        for (auto* child : item->childItems())
            if (auto* found = findIn(child, name)) return found;
        return nullptr;
    }
    // A popup is not an item, so find() cannot see it and it is looked up among the window's
    // objects instead. `opened` is true only when the opening animation is over, and a sheet that
    // does not exist counts as closed.
    bool opened_(const char* sheet) {
        auto* popup = window->findChild<QObject*>(QLatin1String(sheet));
        return popup && popup->property("opened").toBool();
    }

    // Waits a fixed time so that animations settle before the window is grabbed, then keeps the
    // image under the given name. Pages with images or slow content can ask for a longer wait.
    QImage picture(const char* name, int ms = 400) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
        QImage image = quick().grabWindow();
        EXPECT_TRUE(keepPicture(image, QString::fromLatin1(name) + ".png"));
        return image;
    }
    // Empty when no text is cut off. Otherwise the texts are joined, so a failed comparison with
    // "" prints which ones they were.
    std::string cut() {
        pumpUntil([] { return false; }, 300ms);
        return cutTexts(root(), QRectF(0, 0, quick().width(), quick().height()))
            .join(" | ")
            .toStdString();
    }

    // The item may be null, straight from find(). The assertion then fails the test but leaves
    // only this method, so the caller goes on to its next line.
    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        QTest::mouseClick(&quick(), Qt::LeftButton, {}, nimbra::test::centreOf(item).toPoint());
    }
    // The point lies in the window's corner, clear of the sheets, so the click falls on the area
    // behind them.
    void clickOutside() { QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(4, 4)); }
    void key(Qt::Key k) { QTest::keyClick(&quick(), k); }

    // Opens the invoice's payment choice and waits for its methods.
    bool choose(const std::string& invoice, double amount) {
        // The account's invoices first: the sheet's card lists the invoice's lines.
        await(model->account.loadPurchases());
        flow_->openPayment(invoice, amount, "EUR");
        // The flow's answer comes first and the sheet's animation after it. A timeout in the first
        // wait skips the second and gives false, which callers assert on.
        return pumpUntil([&] { return flow_->invoiceMethods().has_value(); }) &&
               pumpUntil([&] { return opened_("paymentChoiceSheet"); });
    }

    // Each comparison adds 0 or 1. Tests take the count before and after a step, so requests made
    // earlier do not matter.
    std::size_t sent(std::string_view method, std::string_view path) const {
        std::size_t n = 0;
        for (const auto& request : service->requests())
            n += request.method == method && request.path == path;
        return n;
    }

    std::unique_ptr<BillingPresenter> presenter;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
    std::vector<std::string> opened;
};

// At the smallest window and at the default one; the references of the smallest keep their
// plain names.
class BillingSheetPictures : public BillingSheetsTest, public ::testing::WithParamInterface<QSize> {
protected:
    // The kept picture and its reference share one name. At 640 by 620 that is the plain name; at
    // 820 by 700 "billing-checkout" becomes "billing-checkout-820x700".
    bool matches(const char* name) {
        const QSize size = GetParam();
        const QString named = size == QSize(640, 620) ? QString::fromLatin1(name)
                                                      : QStringLiteral("%1-%2x%3")
                                                            .arg(QLatin1String(name))
                                                            .arg(size.width())
                                                            .arg(size.height());
        return matchesReference(picture(qPrintable(named)), named);
    }
};

// The sizes are spelled out as "640x620" because GoogleTest allows only letters, digits and
// underscores in a parameter's name.
INSTANTIATE_TEST_SUITE_P(Sizes, BillingSheetPictures,
                         ::testing::Values(QSize(640, 620), QSize(820, 700)), [](const auto& size) {
                             return std::to_string(size.param.width()) + "x" +
                                    std::to_string(size.param.height());
                         });

TEST_P(BillingSheetPictures, PaymentChoiceCheckoutAndConfirmationPictures) {
    open(GetParam());
    // Taken before any sheet opens, as a sheet would cover the consent toggle.
    EXPECT_TRUE(matches("billing-consent"));

    ASSERT_TRUE(choose("10422", 20));
    EXPECT_EQ(find("paymentChoiceAmount")->property("text").toString().toStdString(),
              data::money(20, "EUR"));
    EXPECT_TRUE(find("payOption_stripe"));
    EXPECT_TRUE(matches("billing-payment-choice"));
    key(Qt::Key_Escape);
    // The sheets share one window, so each must be gone from the flow before the next is opened,
    // or the next picture would show both.
    ASSERT_TRUE(pumpUntil([&] { return !flow_->payContext(); }));

    checkoutOf("11", "m1");
    presenter->editCode("WELCOME10");
    presenter->applyCode();
    // The picture needs two things that finish separately: the answer for the code, and the
    // sheet's opening animation.
    ASSERT_TRUE(
        pumpUntil([&] { return flow_->checkout()->state().kind == CodeState::Kind::applied; }));
    ASSERT_TRUE(pumpUntil([&] { return opened_("checkoutSheet"); }));
    EXPECT_TRUE(matches("billing-checkout"));
    click(find("checkoutCancel"));
    ASSERT_TRUE(pumpUntil([&] { return !flow_->checkout(); }));

    data::PaymentMethod card;
    card.id = "stripe";
    card.kind = "stripe";
    // Returns with the price waiting for confirmation. No top-up has been placed at this point.
    await(flow_->submitTopup(10, "EUR", card));
    ASSERT_TRUE(pumpUntil([&] { return opened_("priceConfirmSheet"); }));
    EXPECT_TRUE(matches("billing-price-confirm"));
    clickOutside();
    ASSERT_TRUE(pumpUntil([&] { return !flow_->priceConfirm(); }));
    // A click outside counts as a refusal, so the priced top-up must never have been sent.
    EXPECT_EQ(sent("POST", "/v1/topup"), 0u);
}

// The confirmation sheet alone, over a stand-in of the presenter that publishes `confirm`.
constexpr const char* confirmQml = R"(
import QtQuick
import QtQuick.Window
import Nimbra.Design
import Nimbra.UI

Window {
    id: window
    width: 640
    height: 620
    color: Theme.bg
    property var confirm: ({})

    QtObject {
        id: presenter
        readonly property var priceConfirm: window.confirm
        readonly property bool busy: false
        function confirmPrice() {}
        function cancelPrice() {}
    }
    PriceConfirmSheet {
        billing: presenter
    }
}
)";

// The confirmation is as tall as what it shows, up to its own height (340, or 420 with a note
// or three rows): no empty band under its buttons, and what does not fit scrolls rather than
// being cut.
TEST_F(BillingSheetsTest, PriceConfirmationFitsItsContent) {
    engine = std::make_unique<QQmlEngine>();
    ui::prepareEngine(*engine, nullptr, services.localization);
    QQmlComponent component(engine.get());
    component.setData(confirmQml, QUrl(QStringLiteral("file:///confirm.qml")));
    window.reset(component.create());
    ASSERT_TRUE(qobject_cast<QQuickWindow*>(window.get())) << qPrintable(component.errorString());
    quick().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&quick()));

    const auto row = [](const char* label, const char* value) {
        return QVariantMap{{"label", label}, {"value", value}, {"tinted", false}};
    };
    const QVariantList two{row("Price", "€10"), row("Tax (19%)", "€1.90")};
    const QVariantList three{row("Price", "€10"), row("Discount", "−€1"), row("Tax", "€1.71")};
    // Sixty letters without a space cannot wrap between words, and the sentence repeated twelve
    // times makes the note taller than the sheet, so both directions are put under strain.
    const QString longNote =
        QString(60, u'ж') + " " + QString("Продление по полной цене. ").repeated(12);
    const struct {
        const char* id;
        QVariantList rows;
        QString note;
        // The upper limit handed to the sheet, not the height it must have: a short confirmation
        // may be lower.
        qreal height;
        bool scrolls;
    } cases[] = {
        {"two rows", two, {}, 340, false},
        {"three rows", three, {}, 420, false},
        {"a note", two, "Renews at €11.90.", 420, false},
        {"a long note", three, longNote, 420, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        QVariantMap confirm{
            {"id", c.id},
            {"title", "Top-up"},
            {"card", QVariantMap{{"rows", c.rows}, {"total", "€11.90"}, {"totalLabel", "Total"}}},
            {"buttonTitle", "Pay €11.90"},
            {"height", c.height}};
        // Without a note the key is left out altogether instead of being set to an empty text.
        if (!c.note.isEmpty()) confirm.insert("note", c.note);
        window->setProperty("confirm", confirm);
        ASSERT_TRUE(pumpUntil([&] { return opened_("priceConfirmSheet"); }));
        pumpUntil([] { return false; }, 200ms);

        auto* sheet = window->findChild<QObject*>(QLatin1String("priceConfirmSheet"));
        const qreal top = sheet->property("y").toReal();
        const qreal height = sheet->property("height").toReal();
        EXPECT_LE(height, c.height);
        // The sheet's scrolling area, whose contentY and contentHeight are used below.
        auto* content = qvariant_cast<QQuickItem*>(sheet->property("loadedContent"));
        ASSERT_TRUE(content);
        // Scrolled to its end, the cancel button lies inside the sheet, 20 above its edge when
        // everything fits.
        content->setProperty("contentY", std::max(0.0, content->property("contentHeight").toReal() -
                                                           content->height()));
        pumpUntil([] { return false; }, 100ms);
        auto* cancel = find("priceConfirmCancel");
        ASSERT_TRUE(cancel);
        // The sheet's bottom edge less the button's, both in window coordinates. With the sheet at
        // 140 and 340 tall, a button ending at 460 leaves 480 - 460 = 20.
        const qreal gap = top + height - cancel->mapToScene(QPointF(0, cancel->height())).y();
        if (c.scrolls) {
            // Content that does not fit must use the whole allowed height before it scrolls, and
            // the end of the scroll must still bring the cancel button inside.
            EXPECT_EQ(height, c.height);
            EXPECT_GT(content->property("contentHeight").toReal(), height);
            EXPECT_GE(gap, 0);
        } else {
            // One unit of tolerance allows for rounding in the layout. A larger gap would be the
            // empty band, a smaller one a button pushed to the edge.
            EXPECT_NEAR(gap, 20, 1);
        }
        EXPECT_EQ(cut(), "");

        // An empty map closes the sheet, so the next case is measured on a fresh opening and not
        // on a resized sheet.
        window->setProperty("confirm", QVariantMap());
        ASSERT_TRUE(pumpUntil([&] { return !opened_("priceConfirmSheet"); }));
    }
}

// Russian runs longest; at the smallest window no sheet cuts a text.
TEST_F(BillingSheetsTest, InRussianAtTheSmallestSizeNoSheetCutsAText) {
    // Set before open(), so that the window is built in Russian from the start.
    services.localization.set("ru");
    open();
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("billing-ru-consent"), "billing-ru-consent"));

    ASSERT_TRUE(choose("10422", 20));
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(
        matchesReference(picture("billing-ru-payment-choice"), "billing-ru-payment-choice"));
    click(find("paymentChoiceDone"));
    ASSERT_TRUE(pumpUntil([&] { return !flow_->payContext(); }));

    checkoutOf("11", "m1");
    // An expired code is used so that the checkout is measured with a refusal on it, which takes
    // more room than a plain one.
    presenter->editCode("EXPIRED15");
    presenter->applyCode();
    ASSERT_TRUE(
        pumpUntil([&] { return flow_->checkout()->state().kind == CodeState::Kind::rejected; }));
    ASSERT_TRUE(pumpUntil([&] { return opened_("checkoutSheet"); }));
    EXPECT_EQ(cut(), "");
    EXPECT_TRUE(matchesReference(picture("billing-ru-checkout"), "billing-ru-checkout"));
}

// Done, Escape and a click outside all close the payment choice and the payment window the one
// way: the flow's state empties, and for the window the poll stops.
TEST_F(BillingSheetsTest, EveryWayOfClosingTakesTheOnePath) {
    open();
    // The lambdas have different types, so std::function lets them share one array. Each is run
    // against a newly opened sheet.
    const std::function<void()> ways[] = {
        [&] { key(Qt::Key_Escape); },
        [&] { clickOutside(); },
        [&] { click(find("paymentChoiceDone")); },
    };
    for (const auto& way : ways) {
        ASSERT_TRUE(choose("10457", 4.5));
        way();
        // The flow's state is checked before the sheet: an emptied state shows that the key or
        // click reached the flow and did not merely hide the popup.
        ASSERT_TRUE(pumpUntil([&] { return !flow_->payContext(); }));
        EXPECT_TRUE(pumpUntil([&] { return !opened_("paymentChoiceSheet"); }));
    }

    const std::function<void()> windowWays[] = {
        [&] { key(Qt::Key_Escape); },
        [&] { clickOutside(); },
        [&] { click(find("webSheetDone")); },
    };
    for (const auto& way : windowWays) {
        ASSERT_TRUE(choose("10457", 4.5));
        // Choosing a gateway's method moves from the choice to the payment window, first in the
        // flow and then on screen, hence the two waits.
        click(find("payOption_sepa"));
        ASSERT_TRUE(pumpUntil([&] { return flow_->paymentWindow().has_value(); }));
        ASSERT_TRUE(pumpUntil([&] { return opened_("paymentWindow"); }));
        // The header names the gateway's host, the page on screen.
        ASSERT_TRUE(find("webSheetDomain"));
        EXPECT_EQ(find("webSheetDomain")->property("text").toString(), "127.0.0.2");
        // Counted before closing, because closing the window asks for the purchases again and that
        // request marks the close as carried through.
        const auto purchases = sent("GET", "/v1/purchases");
        way();
        ASSERT_TRUE(pumpUntil([&] { return !flow_->paymentWindow(); }));
        ASSERT_TRUE(pumpUntil([&] { return sent("GET", "/v1/purchases") > purchases; }));
        // Counted only after the purchases were asked for again, so a status check still under way
        // at the close is less likely to be taken for a new one.
        const auto checks = sent("GET", "/v1/invoice-status");
        // Two intervals on the test's clock: a poll that was still alive would ask at least once
        // more in that time.
        clock.advance(BillingFlow::pollInterval * 2);
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(sent("GET", "/v1/invoice-status"), checks);
    }
}

// Paid on the gateway's page: the window closes within one poll with the paid toast.
TEST_F(BillingSheetsTest, PaidOnTheGatewayPageClosesTheWindow) {
    open();
    ASSERT_TRUE(choose("10457", 4.5));
    click(find("payOption_sepa"));
    ASSERT_TRUE(pumpUntil([&] { return opened_("paymentWindow"); }));
    EXPECT_EQ(find("webSheetDomain")->property("text").toString(), "127.0.0.2");
    // The payment goes to the gateway from outside the window, so neither the page nor the flow is
    // told about it.
    httplib::Client gateway(service->roleBase("gateway"));
    ASSERT_EQ(gateway.Post("/pay/10457", "", "application/x-www-form-urlencoded")->status, 200);
    // One interval and no more, which holds the flow to noticing the payment at its very next
    // check.
    clock.advance(BillingFlow::pollInterval);
    ASSERT_TRUE(pumpUntil([&] { return !flow_->paymentWindow(); }));
    EXPECT_TRUE(pumpUntil([&] { return !opened_("paymentWindow"); }));
    // back() on an empty list is undefined, so this check has to stop the test first.
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Success, text("toast_paid")}));
}

// Texts the server writes (an invoice's lines, a method's name, the refusal of a code) are drawn
// as they are: markup in them draws nothing and fetches none of the images it names.
TEST_F(BillingSheetsTest, ServerTextsAreDrawnAsPlainText) {
    open();
    const std::string base = service->roleBase("backend");
    // The image's address points at the local backend, so markup that is rendered by mistake
    // leaves a request in a log the test can read. The bold part would show in the picture.
    const auto marked = [&](const std::string& name) {
        return "<img src=\"" + base + "/" + name + ".png\"><b>" + name + "</b>";
    };
    Json methods = Json::array({{{"id", "card"}, {"name", marked("method")}, {"kind", "stripe"}}});
    // In place before choose(), which loads the purchases and then the invoice's methods, so both
    // marked texts reach the sheet.
    service->setRules(
        {answer(
             "GET", "/v1/purchases", 200,
             {{"purchases", Json::array({{{"id", "10422"},
                                          {"status", "unpaid"},
                                          {"currency", "EUR"},
                                          {"created_at", "2025-03-10T08:40:12Z"},
                                          {"total", 20},
                                          {"items", Json::array({{{"description", marked("line")},
                                                                  {"quantity", 1},
                                                                  {"price", 20}}})}}})}}),
         answer("GET", "/v1/invoices/10422/payment-methods", 200,
                {{"currency", "EUR"},
                 {"amount", 20},
                 {"methods", methods},
                 {"balance_covers", false},
                 {"balance_available", 0}})},
        true);
    ASSERT_TRUE(choose("10422", 20));
    ASSERT_TRUE(find("payOption_card"));
    // The longer wait gives an image that should not load the time to be requested.
    picture("billing-server-texts-choice", 800);
    key(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !opened_("paymentChoiceSheet"); }));

    checkoutOf("11", "m1");
    // Set after the checkout was made and before the code is applied, so the marked refusal is the
    // answer to the code.
    service->setRules({answer("GET", "/v1/purchase-preview", 200,
                              {{"currency", "EUR"},
                               {"gross", 4.99},
                               {"net", 4.19},
                               {"tax", 0.8},
                               {"tax_rate", 0.19},
                               {"discount", 0},
                               {"coupon",
                                {{"code", "X1"},
                                 {"status", "rejected"},
                                 {"error", "coupon_invalid"},
                                 {"message", marked("refusal")}}}})},
                      true);
    presenter->editCode("X1");
    presenter->applyCode();
    ASSERT_TRUE(
        pumpUntil([&] { return flow_->checkout()->state().kind == CodeState::Kind::rejected; }));
    ASSERT_TRUE(pumpUntil([&] { return opened_("checkoutSheet"); }));
    picture("billing-server-texts-checkout", 800);

    // Paths are collected instead of counted, so a failure names the text that was rendered: line,
    // method or refusal.
    std::vector<std::string> images;
    for (const auto& request : service->requests())
        if (request.path.ends_with(".png")) images.push_back(request.path);
    EXPECT_EQ(images, std::vector<std::string>{});
}

// Many payment methods at the smallest window: Tab reaches each option, and each one is in the
// sheet's view as it takes the focus.
TEST_F(BillingSheetsTest, KeyboardFocusBringsEachOptionIntoView) {
    open();
    Json methods = Json::array();
    // Six options, more than the smallest window shows at once. Name and id are the same, which
    // gives item names such as "payOption_Wallet".
    for (const char* name : {"Card", "PayPal", "Bank transfer", "Crypto", "Voucher", "Wallet"})
        methods.push_back({{"id", name}, {"name", name}, {"kind", "stripe"}});
    service->setRules({answer("GET", "/v1/invoices/10422/payment-methods", 200,
                              {{"currency", "EUR"},
                               {"amount", 20},
                               {"methods", methods},
                               {"balance_covers", false},
                               {"balance_available", 0}})},
                      true);
    ASSERT_TRUE(choose("10422", 20));
    // Lets the layout settle, since the sheet's rectangle is read once and used for every key
    // press.
    pumpUntil([] { return false; }, 300ms);
    auto* sheet = window->findChild<QObject*>(QLatin1String("paymentChoiceSheet"));
    const QRectF view(sheet->property("x").toReal(), sheet->property("y").toReal(),
                      sheet->property("width").toReal(), sheet->property("height").toReal());
    auto* last = find("payOption_Wallet");
    ASSERT_TRUE(last);
    // Ten presses leave room for other controls that take the focus besides the six options. The
    // limit also ends the loop if the focus runs in a circle and never reaches the last one.
    for (int press = 0; press < 10 && !last->hasActiveFocus(); ++press) {
        key(Qt::Key_Tab);
        // Gives the sheet time to scroll to the newly focused item before its place is measured.
        pumpUntil([] { return false; }, 50ms);
        auto* focused = quick().activeFocusItem();
        ASSERT_TRUE(focused);
        const QRectF box =
            focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        // The whole item must lie inside the sheet, in window coordinates; one that is only partly
        // scrolled in fails.
        EXPECT_TRUE(view.contains(box)) << focused->objectName().toStdString() << " at " << box.y();
    }
    // The loop also ends when the presses run out, so reaching the last option is checked on its
    // own.
    EXPECT_TRUE(last->hasActiveFocus());
}

}  // namespace
}  // namespace nimbra::billing::checkout_test
