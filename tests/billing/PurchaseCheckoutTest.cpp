// The checkout of a paid plan against the local service: the price preview, the personal
// coupon, promo codes and what the sheet is told about them.
#include "tests/billing/CheckoutFixture.hpp"

#include <algorithm>

namespace nimbra::billing::checkout_test {
namespace {

TEST_F(CheckoutTest, CodesTheServiceJudges) {
    start();
    auto& checkout = checkoutOf("11", "m1");
    ASSERT_TRUE(checkout.preview());
    EXPECT_EQ(checkout.preview()->gross, 4.99);
    EXPECT_EQ(checkout.state(), CodeState::none());
    EXPECT_FALSE(checkout.loading());
    EXPECT_TRUE(checkout.payable());

    const struct {
        std::string typed;
        std::string sent;
        CodeState state;
        std::optional<std::string> applied;
        double gross;
    } cases[] = {
        {" welcome 10\t", "WELCOME10", CodeState::applied(false), "WELCOME10", 4.49},
        {"expired15", "EXPIRED15", CodeState::rejected("This promo code has expired."),
         std::nullopt, 4.99},
        {"nonsense", "NONSENSE", CodeState::rejected("Unknown promo code."), std::nullopt, 4.99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        checkout.setCode(c.typed);
        await(checkout.apply());
        EXPECT_EQ(previewCoupons().back(), c.sent);
        EXPECT_EQ(checkout.code(), c.sent);
        EXPECT_EQ(checkout.state(), c.state);
        EXPECT_EQ(checkout.appliedCode(), c.applied);
        EXPECT_EQ(checkout.preview()->gross, c.gross);
        EXPECT_EQ(announcements.back(), checkout.statusText());
        EXPECT_TRUE(checkout.payable());
    }
    EXPECT_EQ(checkout.statusText(), "Unknown promo code.");

    // A code of only white space sends nothing and changes nothing.
    const auto asked = previewCoupons().size();
    checkout.setCode(" \t ");
    await(checkout.apply());
    EXPECT_EQ(previewCoupons().size(), asked);
    EXPECT_EQ(checkout.state(), CodeState::rejected("Unknown promo code."));

    // A code for other products only.
    auto& other = checkoutOf("13", "m1");
    other.setCode("STANDARD20");
    await(other.apply());
    EXPECT_EQ(other.state(), CodeState::notApplied("This promo code does not apply to this plan."));
}

// Answers the service's coupon check may take, each read into a state.
TEST_F(CheckoutTest, CouponCheckAnswers) {
    start();
    auto& checkout = checkoutOf("11", "m1");
    const auto preview = [](Json extra) {
        Json body{{"currency", "EUR"}, {"gross", 4.0}, {"net", 3.36}, {"tax", 0.64}};
        body.update(extra);
        return body;
    };
    const struct {
        Json answer;
        CodeState state;
        std::optional<std::string> applied;
        std::optional<std::string> status;
    } cases[] = {
        {preview({{"coupon", {{"status", "applied"}}}, {"coupon_code", "BACKEND-1"}}),
         CodeState::applied(false), "BACKEND-1", text("promo_applied")},
        {preview({{"coupon", {{"status", "applied"}}}}), CodeState::applied(false), "TYPED",
         text("promo_applied")},
        {preview({{"coupon", {{"status", "not_applied"}}}}),
         CodeState::notApplied(text("err_unknown")), std::nullopt, text("err_unknown")},
        {preview({{"coupon", {{"status", "not_applied"}, {"message", ""}}}}),
         CodeState::notApplied(""), std::nullopt, ""},
        {preview({{"coupon", {{"status", "rejected"}, {"message", "No."}}}}),
         CodeState::rejected("No."), std::nullopt, "No."},
        {preview({{"coupon", {{"status", "pending"}}}, {"applied", "coupon"}}),
         CodeState::applied(false), "TYPED", text("promo_applied")},
        {preview({{"applied", "coupon"}}), CodeState::applied(false), "TYPED",
         text("promo_applied")},
        {preview(Json::object()), CodeState::rejected(text("err_unknown")), std::nullopt,
         text("err_unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        service->setRules({answer("GET", "/v1/purchase-preview", 200, c.answer)}, false);
        checkout.setCode("typed");
        await(checkout.apply());
        EXPECT_EQ(checkout.state(), c.state);
        EXPECT_EQ(checkout.appliedCode(), c.applied);
        EXPECT_EQ(checkout.statusText(), c.status);
    }
}

TEST_F(CheckoutTest, PersonalCouponIsAppliedByItself) {
    start();
    auto [product, plan] = offer("12", "y1");
    // The checkout is loading until the personal coupon's check has ended.
    std::vector<std::pair<CodeState, bool>> seen;
    QObject::connect(flow_.get(), &BillingFlow::changed, flow_.get(), [&] {
        if (auto* checkout = flow_->checkout().get())
            QObject::connect(checkout, &PurchaseCheckout::changed, checkout, [&, checkout] {
                seen.emplace_back(checkout->state(), checkout->loading());
            });
    });
    await(flow_->purchase(product, plan, "EUR", false));
    auto& checkout = *flow_->checkout();
    EXPECT_EQ(previewCoupons(), (std::vector<std::string>{"", "SPRING-AX7Q"}));
    EXPECT_EQ(checkout.code(), "SPRING-AX7Q");
    EXPECT_EQ(checkout.state(), CodeState::applied(true));
    EXPECT_FALSE(checkout.loading());
    EXPECT_TRUE(checkout.payable());
    EXPECT_EQ(checkout.fullPrice(), 95.88);
    EXPECT_TRUE(std::count(seen.begin(), seen.end(), std::pair{CodeState::checking(), true}));

    // The expiry date in the interface language, kept on one line.
    const std::string format = text("personal_applied");
    const std::string prefix = format.substr(0, format.find("%@"));
    const auto status = checkout.statusText().value_or("");
    ASSERT_TRUE(status.starts_with(prefix)) << status;
    EXPECT_NE(status.find("2035"), std::string::npos) << status;
    EXPECT_EQ(status.find(' ', prefix.size()), std::string::npos) << status;
    EXPECT_EQ(announcements, (std::vector<std::string>{status}));

    // Typed by the user in lower case, it is still the personal coupon.
    checkout.setCode("spring-ax7q");
    await(checkout.apply());
    EXPECT_EQ(checkout.state(), CodeState::applied(true));
    await(checkout.remove());
    EXPECT_EQ(checkout.state(), CodeState::none());
    EXPECT_FALSE(checkout.appliedCode());
    EXPECT_EQ(checkout.preview()->gross, 71.88);
}

TEST_F(CheckoutTest, FirstPreviewThatFails) {
    start();
    service->setRules({answer("GET", "/v1/purchase-preview", 409, error("plan_unavailable"))},
                      false);
    auto& checkout = checkoutOf("12", "y1");
    EXPECT_TRUE(checkout.failed());
    EXPECT_FALSE(checkout.loading());
    EXPECT_EQ(checkout.state(), CodeState::none());
    EXPECT_FALSE(checkout.personal());
    EXPECT_FALSE(checkout.payable());
    EXPECT_EQ(toasts, (std::vector<ShownToast>{{Kind::Error, text("err_plan_unavailable")}}));
}

// The price shown is always the price of the order the pay button would place.
TEST_F(CheckoutTest, PriceShownIsTheOrdersPrice) {
    start();
    auto& checkout = checkoutOf("11", "m1");
    checkout.setCode("WELCOME10");
    await(checkout.apply());
    ASSERT_EQ(checkout.state(), CodeState::applied(false));
    const Rule down = answer("GET", "/v1/purchase-preview", 409, error("preview_unavailable"));

    // Without the price that leaves the code out, the code stays in force.
    service->setRules({down}, false);
    await(checkout.remove());
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Error, text("err_preview_unavailable")}));
    EXPECT_EQ(checkout.state(), CodeState::applied(false));
    EXPECT_EQ(checkout.appliedCode(), "WELCOME10");
    EXPECT_EQ(checkout.preview()->gross, 4.49);
    EXPECT_TRUE(checkout.payable());

    // Another code that cannot be checked: the code in force stays, with its price.
    checkout.setCode("OTHER");
    await(checkout.apply());
    EXPECT_EQ(checkout.state(), CodeState::applied(false));
    EXPECT_EQ(checkout.code(), "WELCOME10");
    EXPECT_EQ(checkout.appliedCode(), "WELCOME10");
    EXPECT_EQ(checkout.preview()->gross, 4.49);
    EXPECT_TRUE(checkout.payable());

    service->setRules({}, false);
    await(checkout.remove());
    EXPECT_EQ(checkout.preview()->gross, 4.99);
    EXPECT_TRUE(checkout.payable());

    // Without a code in force, one that cannot be checked leaves the price without a code.
    service->setRules({down}, false);
    checkout.setCode("OTHER");
    await(checkout.apply());
    EXPECT_EQ(checkout.state(), CodeState::none());
    EXPECT_FALSE(checkout.appliedCode());
    EXPECT_EQ(checkout.preview()->gross, 4.99);
    EXPECT_TRUE(checkout.payable());
    service->setRules({}, false);

    // A code the order was refused for, while no price without it can be had.
    checkout.setCode("WELCOME10");
    await(checkout.apply());
    service->setRules({down}, false);
    await(checkout.couponFailedAtPurchase(std::string("Used up.")));
    EXPECT_EQ(checkout.state(), CodeState::rejected("Used up."));
    EXPECT_EQ(announcements.back(), "Used up.");
    EXPECT_FALSE(checkout.payable());
}

// The code field edited after a code was put in force: without the backend's own spelling of the
// code, the order would carry the edited code at the price of the one in force.
TEST_F(CheckoutTest, EditedCodeIsNotPaidAtTheAppliedCodesPrice) {
    start();
    auto& checkout = checkoutOf("11", "m1");
    service->setRules({answer("GET", "/v1/purchase-preview", 200,
                              {{"currency", "EUR"},
                               {"gross", 4.49},
                               {"net", 3.77},
                               {"tax", 0.72},
                               {"tax_rate", 0.19},
                               {"discount", 0.5},
                               {"applied", "coupon"},
                               {"coupon", {{"code", "WELCOME10"}, {"status", "applied"}}}})},
                      false);
    checkout.setCode("WELCOME10");
    await(checkout.apply());
    ASSERT_EQ(checkout.state(), CodeState::applied(false));
    ASSERT_TRUE(checkout.payable());
    service->setRules({}, false);

    checkout.setCode("STANDARD20");
    EXPECT_FALSE(checkout.payable());
    await(flow_->placeOrder(flow_->checkout()));
    EXPECT_TRUE(orders().empty());

    // Back to the code that was priced: the order carries it at its price.
    checkout.setCode("welcome 10");
    EXPECT_TRUE(checkout.payable());
    await(flow_->placeOrder(flow_->checkout()));
    ASSERT_EQ(orders().size(), 1u);
    EXPECT_EQ(orders().back().value("coupon", ""), "WELCOME10");
}

TEST_F(CheckoutTest, PriceInAnotherCurrencyIsAnError) {
    start();
    // The plan has no price in GBP: the service answers in EUR.
    auto& checkout = checkoutOf("11", "y1", "GBP");
    EXPECT_TRUE(checkout.failed());
    EXPECT_FALSE(checkout.preview());
    EXPECT_FALSE(checkout.payable());
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Error, text("err_currency_mismatch")}));
    EXPECT_EQ(previewCoupons().size(), 1u);
    // Nor is the full price of another currency shown as one in GBP.
    EXPECT_FALSE(checkout.fullPrice());
    EXPECT_EQ(checkoutOf("11", "y1", "EUR").fullPrice(), 59.88);

    // The backend's currency text goes into the log on one line and cut short.
    service->setRules({answer("GET", "/v1/purchase-preview", 200,
                              {{"currency", "EUR\nforged line " + std::string(200, 'X')},
                               {"gross", 4.99},
                               {"net", 4.19},
                               {"tax", 0.8}})},
                      false);
    checkoutOf("11", "m1");
    std::vector<std::string> logged;
    for (const auto& line : services.log.lines())
        if (line.find("forged") != std::string::npos) logged.push_back(line);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].find('\n'), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find(std::string(20, 'X')), std::string::npos) << logged[0];
}

// A checkout replaced or closed while its price is on the way shows nothing of it.
TEST_F(CheckoutTest, ReplacedOrClosedCheckoutShowsNothing) {
    start();
    service->setRules({app::test::delayed("backend", "GET", "/v1/purchase-preview", 2000)}, false);
    auto [product, plan] = offer("11", "m1");
    auto first = flow_->purchase(product, plan, "EUR", false);
    ASSERT_TRUE(pumpUntil([&] { return previewCoupons().size() == 1; }));
    const auto firstCheckout = flow_->checkout();
    service->setRules({}, false);
    await(flow_->purchase(product, plan, "EUR", false));
    await(std::move(first));
    EXPECT_TRUE(toasts.empty());
    EXPECT_FALSE(firstCheckout->failed());
    EXPECT_FALSE(firstCheckout->preview());
    EXPECT_NE(flow_->checkout(), firstCheckout);
    EXPECT_TRUE(flow_->checkout()->preview());

    service->setRules({app::test::delayed("backend", "GET", "/v1/purchase-preview", 2000)}, false);
    auto last = flow_->purchase(product, plan, "EUR", false);
    ASSERT_TRUE(pumpUntil([&] { return previewCoupons().size() == 3; }));
    const auto closed = flow_->checkout();
    flow_->closeCheckout();
    EXPECT_FALSE(flow_->checkout());
    await(std::move(last));
    EXPECT_TRUE(toasts.empty());
    EXPECT_FALSE(closed->failed());
    EXPECT_FALSE(closed->preview());
}

// The sale line of a price reads the percentage with its sign in every built-in language.
TEST_F(CheckoutTest, SaleBadgeCarriesThePercentSign) {
    data::TaxPreview sale;
    sale.discount = 36;
    sale.applied = "sale";
    sale.discountPercent = 15;
    for (const auto& [language, label] :
         {std::pair{"en", "Sale 15% off"}, std::pair{"ru", "Акция скидка 15%"}}) {
        services.localization.set(language);
        EXPECT_EQ(PurchaseDiscount::from(sale, services.localization)->label, label);
    }
}

}  // namespace
}  // namespace nimbra::billing::checkout_test
