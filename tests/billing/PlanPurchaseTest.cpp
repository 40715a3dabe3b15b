// Buying a plan against the local service: the order of a checkout and the direct order, what
// their answers open, and how their failures are shown.
#include "tests/billing/CheckoutFixture.hpp"

namespace nimbra::billing::checkout_test {
namespace {

// Both cases run on one flow: open the checkout, order, then look at the invoice that waits for
// payment. No code is typed in either, so a coupon in the order can only come from the checkout
// itself.
TEST_F(CheckoutTest, CheckoutOrderOpensItsInvoice) {
    auto& flow = start();
    const std::string device = services.identity.id();
    const struct {
        std::string product, plan;
        bool consent;
        Json order;
        double amount;
        double discount;
        std::optional<std::string> discountLabel;
    } cases[] = {
        // No consent and no code: neither key is sent.
        {"11",
         "m1",
         false,
         {{"product_id", "11"}, {"plan_id", "m1"}, {"currency", "EUR"}, {"device_id", device}},
         4.99,
         0,
         std::nullopt},
        // The personal coupon applied by itself goes with the order, and its discount with the
        // invoice.
        {"12",
         "y1",
         true,
         {{"product_id", "12"},
          {"plan_id", "y1"},
          {"currency", "EUR"},
          {"device_id", device},
          {"start_now_consent", true},
          {"coupon", "SPRING-AX7Q"}},
         61.1,
         10.78,
         data::formatLocalized(text("discount_coupon_code"),
                               services.localization.fallbackString("discount_coupon_code"),
                               {std::string("SPRING-AX7Q")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product + "/" + c.plan);
        auto& checkout = checkoutOf(c.product, c.plan, "EUR", c.consent);
        ASSERT_TRUE(checkout.payable());
        // Counted after the checkout has opened, so that only a reload caused by the order can
        // raise the number.
        const auto servicesLoads = requestsTo("backend", "GET", "/v1/services");
        const auto shown = toasts.size();
        await(flow.placeOrder(flow.checkout()));
        // The whole object is compared, so an extra key, such as an empty coupon or a consent of
        // false, fails as well.
        EXPECT_EQ(orders().back(), c.order);
        // The order has closed the checkout, so the local reference `checkout` must not be used
        // from here on.
        EXPECT_FALSE(flow.checkout());
        EXPECT_FALSE(flow.busy());
        // An order that still has to be paid is not announced as a success.
        EXPECT_EQ(toasts.size(), shown);
        EXPECT_GT(requestsTo("backend", "GET", "/v1/services"), servicesLoads);
        // The new unpaid invoice, already among the account's, waits for its payment.
        ASSERT_TRUE(flow.payContext());
        EXPECT_EQ(flow.payContext()->invoiceId, model->account.purchases().front().id);
        EXPECT_EQ(flow.payContext()->amount, c.amount);
        EXPECT_EQ(flow.payContext()->currency, "EUR");
        EXPECT_EQ(flow.payContext()->discount, c.discount);
        EXPECT_EQ(flow.payContext()->discountLabel, c.discountLabel);
        // The ways to pay are not required to be there when placeOrder() finishes, so the test
        // pumps until they arrive.
        ASSERT_TRUE(pumpUntil([&] { return flow.invoiceMethods().has_value(); }));
        EXPECT_EQ(flow.invoiceMethods()->amount, c.amount);
        // Clears the invoice before the next case; otherwise the old one could satisfy the check
        // for a new one.
        flow.dismissPayment();
    }
}

// Plans without a positive price are ordered at once, without a checkout.
TEST_F(CheckoutTest, DirectOrders) {
    auto& flow = start();
    const auto plan = [](std::optional<std::string> type, std::vector<data::Price> prices) {
        data::Plan out;
        out.id = "trial";
        out.type = std::move(type);
        out.prices = std::move(prices);
        return out;
    };
    const auto price = [](std::string currency, double amount) {
        data::Price out;
        out.currency = std::move(currency);
        out.price = amount;
        return out;
    };
    const Json active{{"status", "active"}};
    const Json needsPayment{{"status", "needs_payment"}, {"invoice_id", "10457"}};
    // A "free" type is ordered directly even with a price of 4.99 EUR, and so is a plan priced 0
    // or without prices. An active answer shows the trial text for "free" and the purchase text
    // otherwise. A needs_payment answer carries only an invoice id, so the amount comes from the
    // plan: 4.99 for the EUR price, 0 when the only price is 5.49 USD.
    const struct {
        data::Plan plan;
        bool consent;
        Json answer;
        std::optional<std::string> toast;
        std::optional<double> amount;
    } cases[] = {
        {plan("free", {price("EUR", 4.99)}), false, active, text("toast_trial_active"), {}},
        {plan("recurring", {price("EUR", 0)}), true, active, text("toast_purchase_done"), {}},
        {plan(std::nullopt, {}), false, active, text("toast_purchase_done"), {}},
        {plan("free", {price("EUR", 4.99)}), false, needsPayment, std::nullopt, 4.99},
        // A price only in another currency is no amount in the one asked for.
        {plan("free", {price("USD", 5.49)}), false, needsPayment, std::nullopt, 0},
    };
    // Only the product has to be real here; the plans are built by hand, and the order names them
    // by their id "trial".
    const data::Product product = offer("11", "m1").first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump() + " " + c.plan.type.value_or("no type"));
        service->setRules({answer("POST", "/v1/purchase-tariff", 200, c.answer)}, false);
        const auto shown = toasts.size();
        await(flow.purchase(product, c.plan, "EUR", c.consent));
        EXPECT_FALSE(flow.checkout());
        EXPECT_FALSE(flow.busy());
        Json order{{"product_id", "11"},
                   {"plan_id", "trial"},
                   {"currency", "EUR"},
                   {"device_id", services.identity.id()}};
        // Consent is a key that is either true or absent, as in an order from a checkout.
        if (c.consent) order["start_now_consent"] = true;
        EXPECT_EQ(orders().back(), order);
        // The two outcomes exclude each other: either one success toast and no invoice, or an
        // invoice and no toast. Cases without a toast always set an amount, which the other branch
        // relies on.
        if (c.toast) {
            ASSERT_EQ(toasts.size(), shown + 1);
            EXPECT_EQ(toasts.back(), (ShownToast{Kind::Success, *c.toast}));
            EXPECT_FALSE(flow.payContext());
        } else {
            EXPECT_EQ(toasts.size(), shown);
            ASSERT_TRUE(flow.payContext());
            EXPECT_EQ(flow.payContext()->amount, *c.amount);
            EXPECT_EQ(flow.payContext()->currency, "EUR");
            flow.dismissPayment();
        }
    }
}

TEST_F(CheckoutTest, OrderFailures) {
    auto& flow = start();
    // Where a refusal shows depends on its code and on the checkout. "coupon_expired" goes to the
    // checkout if a code was applied, else to a toast with the app's own text, not the backend's
    // "Gone.". For "free_used" the backend's message is preferred, with the app's text when there
    // is none. A store's plan closes the checkout and sets the notice without a toast, and a
    // closed connection counts as a network error.
    const struct {
        Rule rule;
        bool withCode;
        std::optional<ShownToast> toast;
        bool stillOpen;
        std::optional<data::StoreKind> store;
    } cases[] = {
        {answer("POST", "/v1/purchase-tariff", 409, error("coupon_expired", "Gone.")), true,
         std::nullopt, true, std::nullopt},
        {answer("POST", "/v1/purchase-tariff", 409, error("coupon_expired", "Gone.")), false,
         ShownToast{Kind::Error, text("err_coupon_expired")}, true, std::nullopt},
        {answer("POST", "/v1/purchase-tariff", 409, error("managed_by_app_store")), false,
         std::nullopt, false, data::StoreKind::appStore},
        {answer("POST", "/v1/purchase-tariff", 409, error("free_used", "Only once.")), false,
         ShownToast{Kind::Error, "Only once."}, true, std::nullopt},
        {answer("POST", "/v1/purchase-tariff", 409, error("free_used")), false,
         ShownToast{Kind::Error, text("err_free_used")}, true, std::nullopt},
        {app::test::closing("backend", "POST", "/v1/purchase-tariff"), false,
         ShownToast{Kind::Error, text("err_network")}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule.body.value_or("closed") + (c.withCode ? " with a code" : ""));
        // The notice would otherwise carry over from the store's case into the next one, which
        // expects none.
        flow.setStoreNotice(std::nullopt);
        // Drops the failing rule of the previous case before a new checkout is opened.
        service->setRules({}, false);
        auto& checkout = checkoutOf("11", "m1");
        if (c.withCode) {
            checkout.setCode("WELCOME10");
            await(checkout.apply());
        }
        // Set only after the checkout is open and the code applied, so the failure meets the order
        // alone.
        service->setRules({c.rule}, false);
        const auto shown = toasts.size();
        // Taken after the previews for opening and for the code, so the one extra preview expected
        // below belongs to the refusal.
        const auto previews = previewCoupons().size();
        await(flow.placeOrder(flow.checkout()));
        EXPECT_FALSE(flow.busy());
        // Order failures must not also appear as the flow's general action error.
        EXPECT_FALSE(flow.actionError());
        EXPECT_EQ(flow.storeNotice(), c.store);
        EXPECT_EQ(bool(flow.checkout()), c.stillOpen);
        if (c.toast) {
            ASSERT_EQ(toasts.size(), shown + 1);
            EXPECT_EQ(toasts.back(), *c.toast);
        } else {
            EXPECT_EQ(toasts.size(), shown);
        }
        if (c.withCode) {
            // The refusal shows on the checkout, with the price without the code.
            EXPECT_EQ(checkout.state(), CodeState::rejected("Gone."));
            // Exactly one new preview, asked without a coupon: the refused code is dropped, the
            // price is read again and the checkout can be paid. All this is finished when
            // placeOrder() ends, as nothing is pumped in between.
            EXPECT_EQ(previewCoupons().size(), previews + 1);
            EXPECT_EQ(previewCoupons().back(), "");
            EXPECT_TRUE(checkout.payable());
        }
    }
}

TEST_F(CheckoutTest, CancelledOrderShowsNothing) {
    auto& flow = start();
    checkoutOf("11", "m1");
    service->setRules({app::test::delayed("backend", "POST", "/v1/purchase-tariff", 2000)}, false);
    core::CancelToken cancel;
    auto ordering = flow.placeOrder(flow.checkout(), cancel);
    // The order is cancelled only once the service has received it, so this covers a request in
    // flight and not one stopped before it was sent.
    ASSERT_TRUE(pumpUntil([&] { return !orders().empty(); }));
    cancel.cancel();
    await(std::move(ordering));
    EXPECT_TRUE(toasts.empty());
    EXPECT_FALSE(flow.busy());
    // The checkout stays open, so the order can be placed again.
    EXPECT_TRUE(flow.checkout());
    EXPECT_FALSE(flow.payContext());
}

// The service tells an invoice that can no longer be paid by the codes the payments use: the
// payment choice closes for it instead of showing an error.
TEST_F(CheckoutTest, InvoiceNoLongerPayableClosesThePaymentChoice) {
    auto& flow = start();
    for (const char* invoice : {"10388", "99999"}) {
        SCOPED_TRACE(invoice);
        flow.openPayment(invoice, 7.99, "EUR");
        // Stops on either outcome, so an error shown by mistake fails at the checks below instead
        // of running into the timeout.
        ASSERT_TRUE(pumpUntil([&] { return !flow.payContext() || flow.invoiceMethodsError(); }));
        EXPECT_FALSE(flow.payContext());
        EXPECT_FALSE(flow.invoiceMethodsError());
        // An information toast, not an error: the invoice has nothing left to pay, so the choice
        // just closes.
        EXPECT_EQ(toasts.back(), (ShownToast{Kind::Info, text("err_not_pending")}));
    }
}

}  // namespace
}  // namespace nimbra::billing::checkout_test
