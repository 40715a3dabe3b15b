// The billing presenter over the real flow against the local service: the checkout's promo
// codes as the sheet shows them, one request for a double press, the payment window's header and
// its one close path.
#include <gtest/gtest.h>
#include <httplib.h>

#include "App/UI/Billing/BillingPresenter.hpp"
#include "tests/billing/CheckoutFixture.hpp"

namespace nimbra::billing::checkout_test {
namespace {

class PresenterTest : public CheckoutTest {
protected:
    ~PresenterTest() override {
        presenter_.reset();
        flow_.reset();
        // A poll still sleeping wakes, finds the flow gone and ends.
        clock.advance(BillingFlow::pollInterval);
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    BillingPresenter& present() {
        start();
        presenter_ = std::make_unique<BillingPresenter>(
            *flow_, services, BillingPresenter::Hooks{.openOutside = [this](const QUrl& url) {
                opened.push_back(url.toString().toStdString());
                return true;
            }});
        return *presenter_;
    }

    QVariantMap shownCheckout() const { return presenter_->checkout(); }

    // Waits until the promo code is no longer being checked.
    bool settled() {
        return pumpUntil([&] {
            return flow_->checkout() &&
                   flow_->checkout()->state().kind != CodeState::Kind::checking;
        });
    }

    // On any host: a request moved to a proxy counts as well.
    std::size_t sent(std::string_view method, std::string_view path) const {
        std::size_t n = 0;
        for (const auto& request : service->requests())
            n += request.method == method && request.path == path;
        return n;
    }

    std::unique_ptr<BillingPresenter> presenter_;
    std::vector<std::string> opened;
};

TEST_F(PresenterTest, PromoCodesAsTheCheckoutShowsThem) {
    auto& presenter = present();
    checkoutOf("11", "m1");
    auto shown = shownCheckout();
    EXPECT_EQ(shown["priceArea"], "card");
    EXPECT_EQ(shown["status"], "");
    EXPECT_TRUE(shown["codeEnabled"].toBool());
    // Blanks only: nothing to apply.
    presenter.editCode("   ");
    EXPECT_FALSE(shownCheckout()["promoEnabled"].toBool());

    struct Case {
        const char* typed;
        const char* status;
        bool rejected;
        bool fieldEnabled;
        const char* promoTitle;
        std::string statusText;
    };
    const Case cases[] = {
        {" welcome10 ", "check", false, false, "promo_remove", text("promo_applied")},
        {"unknown", "error", true, true, "promo_apply", "Unknown promo code."},
        {"EXPIRED15", "error", true, true, "promo_apply", "This promo code has expired."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        if (flow_->checkout()->state().kind == CodeState::Kind::applied) {
            presenter.pressPromo();
            ASSERT_TRUE(settled());
        }
        presenter.editCode(QString::fromUtf8(c.typed));
        EXPECT_TRUE(shownCheckout()["promoEnabled"].toBool());
        presenter.applyCode();
        EXPECT_TRUE(shownCheckout()["promoChecking"].toBool());
        EXPECT_FALSE(shownCheckout()["payEnabled"].toBool());
        ASSERT_TRUE(settled());
        shown = shownCheckout();
        EXPECT_EQ(shown["status"].toString().toStdString(), c.status);
        EXPECT_EQ(shown["statusText"].toString().toStdString(), c.statusText);
        EXPECT_EQ(shown["codeRejected"].toBool(), c.rejected);
        EXPECT_EQ(shown["codeHint"].toString().toStdString(), c.rejected ? c.statusText : "");
        EXPECT_EQ(shown["codeEnabled"].toBool(), c.fieldEnabled);
        EXPECT_EQ(shown["promoTitle"].toString().toStdString(), text(c.promoTitle));
        EXPECT_TRUE(shown["payEnabled"].toBool());
    }
    EXPECT_EQ(previewCoupons(),
              (std::vector<std::string>{"", "WELCOME10", "", "UNKNOWN", "EXPIRED15"}));

    // Editing a refused code clears the red outline and the status line.
    presenter.editCode("EXPIRED1");
    shown = shownCheckout();
    EXPECT_EQ(shown["status"], "");
    EXPECT_FALSE(shown["codeRejected"].toBool());

    // The applied code's discount is the tinted second line, and the order carries it.
    presenter.editCode("WELCOME10");
    presenter.applyCode();
    ASSERT_TRUE(settled());
    const auto rows = shownCheckout()["card"].toMap()["rows"].toList();
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows[1].toMap()["tinted"].toBool());
    EXPECT_TRUE(rows[1].toMap()["value"].toString().startsWith(QChar(0x2212)));
    presenter.payCheckout();
    ASSERT_TRUE(pumpUntil([&] { return !flow_->busy(); }));
    ASSERT_EQ(orders().size(), 1u);
    EXPECT_EQ(orders()[0].value("coupon", ""), "WELCOME10");
}

TEST_F(PresenterTest, DoublePressSendsOneRequest) {
    auto& presenter = present();
    checkoutOf("11", "m1");
    presenter.payCheckout();
    presenter.payCheckout();
    ASSERT_TRUE(pumpUntil([&] { return !flow_->busy(); }));
    EXPECT_EQ(orders().size(), 1u);

    // The invoice the order opened, paid from the balance: one payment however often pressed.
    ASSERT_TRUE(pumpUntil([&] { return flow_->payContext() && flow_->invoiceMethods(); }));
    presenter.payFromBalance();
    presenter.payFromBalance();
    presenter.payPartial();
    ASSERT_TRUE(pumpUntil([&] { return !flow_->busy(); }));
    EXPECT_EQ(sent("POST", "/v1/pay-invoice-credit"), 1u);

    // A taxed top-up waits for the user's word; confirming twice makes one top-up.
    data::PaymentMethod card;
    card.id = "stripe";
    card.kind = "stripe";
    await(flow_->submitTopup(10, "EUR", card));
    ASSERT_FALSE(presenter.priceConfirm().isEmpty());
    presenter.confirmPrice();
    presenter.confirmPrice();
    ASSERT_TRUE(pumpUntil([&] { return !flow_->busy(); }));
    EXPECT_EQ(sent("POST", "/v1/topup"), 1u);
}

TEST_F(PresenterTest, PaymentWindowHeaderFollowsThePageAndClosesOneWay) {
    auto& presenter = present();
    flow_->openPayment("10457", 4.5, "EUR");
    ASSERT_TRUE(pumpUntil([&] { return flow_->invoiceMethods().has_value(); }));
    EXPECT_EQ(presenter.payChoice()["invoiceId"], "10457");

    // The bank transfer's page lies on the gateway's host, not the site's.
    presenter.payWith("sepa");
    ASSERT_TRUE(pumpUntil([&] { return flow_->paymentWindow().has_value(); }));
    EXPECT_TRUE(presenter.payChoice().isEmpty());
    const QUrl gateway(QString::fromStdString(service->roleBase("gateway")));
    EXPECT_EQ(presenter.paymentHost(), gateway.host());
    EXPECT_EQ(presenter.paymentHost(), "127.0.0.2");
    EXPECT_NE(presenter.paymentHost().toStdString(), flow_->paymentWindow()->domainLabel);
    // The page moves on: the header follows it.
    presenter.notePageAddress(QUrl("http://127.0.0.3:9/next"));
    EXPECT_EQ(presenter.paymentHost(), "127.0.0.3");

    // Closed by the user: the poll stops and the account is refreshed.
    const auto refreshes = sent("GET", "/v1/purchases");
    presenter.closePaymentWindow();
    EXPECT_TRUE(presenter.paymentWindow().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return sent("GET", "/v1/purchases") > refreshes; }));
    const auto checks = sent("GET", "/v1/invoice-status");
    clock.advance(BillingFlow::pollInterval * 3);
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(sent("GET", "/v1/invoice-status"), checks);
}

TEST_F(PresenterTest, PaidOnTheGatewayClosesTheWindowWithinOnePoll) {
    auto& presenter = present();
    flow_->openPayment("10457", 4.5, "EUR");
    ASSERT_TRUE(pumpUntil([&] { return flow_->invoiceMethods().has_value(); }));
    presenter.payWith("sepa");
    ASSERT_TRUE(pumpUntil([&] { return flow_->paymentWindow().has_value(); }));
    EXPECT_EQ(presenter.paymentHost(), "127.0.0.2");

    httplib::Client gateway(service->roleBase("gateway"));
    ASSERT_EQ(gateway.Post("/pay/10457", "", "application/x-www-form-urlencoded")->status, 200);
    clock.advance(BillingFlow::pollInterval);
    ASSERT_TRUE(pumpUntil([&] { return presenter.paymentWindow().isEmpty(); }));
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Success, text("toast_paid")}));
}

TEST_F(PresenterTest, StoreNoticeAndConsentLinks) {
    auto& presenter = present();
    EXPECT_TRUE(presenter.storeNotice().isEmpty());
    flow_->setStoreNotice(data::StoreKind::other);
    auto notice = presenter.storeNotice();
    EXPECT_EQ(notice["title"].toString().toStdString(), text("gp_err_managed_store"));
    EXPECT_EQ(notice["message"], "");
    EXPECT_EQ(notice["storeButton"], "");
    presenter.openStore();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(presenter.storeNotice().isEmpty());

    flow_->setStoreNotice(data::StoreKind::appStore);
    EXPECT_EQ(presenter.storeNotice()["message"].toString().toStdString(),
              text("plan_appstore_note_mac"));
    presenter.openStore();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], AppStoreSubscriptions::url());

    // The sentence flips the box; the terms phrase opens the terms page through the checked
    // opener; any other address opens nothing.
    const auto consent = presenter.consent(false);
    ASSERT_TRUE(consent["linked"].toBool());
    EXPECT_TRUE(presenter.followConsentLink("nimbra-consent:toggle", false));
    EXPECT_FALSE(presenter.followConsentLink(consent["terms"].toString(), false));
    EXPECT_FALSE(presenter.followConsentLink("https://elsewhere.example/", false));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], consent["terms"].toString().toStdString());
    EXPECT_TRUE(consent["terms"].toString().endsWith("/terms#section-4"));
}

}  // namespace
}  // namespace nimbra::billing::checkout_test
