// Topping the balance up through the state's billing flow against the local service: the tax
// preview, the price confirmation, the top-up and its payment window.
#include <httplib.h>

#include <limits>

#include "App/UI/Billing/PurchaseRules.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"

namespace nimbra::billing::test {
namespace {

class TopUpFlowTest : public PriceConfirmTest {};

// EUR top-ups carry 19 % tax on the local service: the price waits for the user, and only the
// confirmation makes the top-up, whose paid invoice adds to the balance.
TEST_F(TopUpFlowTest, TaxedTopUpIsConfirmedThenPaid) {
    auto& flow = start();
    await(flow.submitTopup(10, "EUR", method("stripe", "stripe")));
    const auto previews = requestsOf("GET", "/v1/topup-preview");
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].query, "amount=10.0&currency=EUR");
    ASSERT_TRUE(flow.priceConfirm());
    const PriceConfirm& confirm = *flow.priceConfirm();
    EXPECT_EQ(confirm.title, text("topup_confirm_title"));
    EXPECT_EQ(confirm.rows,
              (Rows{{text("pay_breakdown_price"), data::money(10, "EUR")},
                    {filled("pay_breakdown_tax_rate", "19%"), data::money(1.9, "EUR")}}));
    EXPECT_EQ(confirm.total, data::money(11.9, "EUR"));
    EXPECT_EQ(confirm.buttonTitle, filled("btn_pay_amount", data::money(11.9, "EUR")));
    EXPECT_TRUE(confirm.tintRows.empty());
    EXPECT_FALSE(confirm.note);
    EXPECT_FALSE(flow.busy());
    EXPECT_TRUE(bodiesOf("/v1/topup").empty());

    await(flow.confirmPrice());
    EXPECT_FALSE(flow.priceConfirm());
    EXPECT_EQ(bodiesOf("/v1/topup"),
              (std::vector<Json>{{{"amount", 10}, {"currency", "EUR"}, {"gateway", "stripe"}}}));
    ASSERT_TRUE(flow.paymentWindow());
    EXPECT_EQ(flow.paymentWindow()->invoiceId, "10458");
    EXPECT_EQ(flow.paymentWindow()->url, siteBase() + "/invoices/10458/pay/stripe?embed=1");
    EXPECT_FALSE(flow.busy());
    EXPECT_FALSE(flow.actionError());

    httplib::Client gateway(service->roleBase("gateway"));
    ASSERT_EQ(gateway.Post("/pay/10458", "", "application/x-www-form-urlencoded")->status, 200);
    ASSERT_TRUE(runUntil([&] { return !flow.paymentWindow(); }));
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Success, text("toast_paid")}));
    ASSERT_TRUE(pumpUntil([&] {
        const auto& balances = model->account.balances();
        return balances.size() == 1 && balances[0].amount == 22.5;
    }));
}

// USD top-ups carry no tax: the top-up is made at once, in the same action.
TEST_F(TopUpFlowTest, UntaxedTopUpIsMadeAtOnce) {
    auto& flow = start();
    await(flow.submitTopup(5, "USD", method("stripe", "stripe")));
    EXPECT_FALSE(flow.priceConfirm());
    EXPECT_EQ(bodiesOf("/v1/topup"),
              (std::vector<Json>{{{"amount", 5}, {"currency", "USD"}, {"gateway", "stripe"}}}));
    ASSERT_TRUE(flow.paymentWindow());
    EXPECT_EQ(flow.paymentWindow()->url, siteBase() + "/invoices/10458/pay/stripe?embed=1");
    EXPECT_FALSE(flow.busy());
}

TEST_F(TopUpFlowTest, DeclinedConfirmationMakesNoTopUp) {
    auto& flow = start();
    await(flow.submitTopup(10, "EUR", method("stripe", "stripe")));
    ASSERT_TRUE(flow.priceConfirm());
    flow.dismissPriceConfirm();
    EXPECT_FALSE(flow.priceConfirm());
    await(flow.confirmPrice());
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(bodiesOf("/v1/topup").empty());
    EXPECT_FALSE(flow.busy());
    EXPECT_FALSE(flow.paymentWindow());
}

// The confirmation shows the preview's amounts in the preview's currency; the top-up sends what
// the caller asked for. A tax of 0.009 or less asks nothing. A preview in another currency than
// the one asked for is refused, taxed or not.
TEST_F(TopUpFlowTest, PreviewDecidesWhatIsShown) {
    auto& flow = start();
    const struct {
        Json preview;
        bool confirms;
        std::optional<std::string> error;
    } cases[] = {
        {{{"currency", "EUR"}, {"net", 8.4}, {"tax", 0.0091}, {"tax_rate", 7}, {"gross", 8.41}},
         true,
         std::nullopt},
        {{{"currency", "EUR"}, {"net", 10}, {"tax", 0.009}, {"tax_rate", 0}, {"gross", 10.01}},
         false,
         std::nullopt},
        {{{"currency", "USD"}, {"net", 10}, {"tax", 1.9}, {"tax_rate", 0.19}, {"gross", 11.9}},
         false,
         "currency_mismatch"},
        {{{"currency", "USD"}, {"net", 10}, {"tax", 0}, {"gross", 10}}, false, "currency_mismatch"},
        {{{"net", 10}, {"tax", 0}, {"gross", 10}}, false, "currency_mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preview.dump());
        flow.dismissPaymentWindow();
        service->setRules({answer("GET", "/v1/topup-preview", 200, c.preview)}, false);
        const auto made = bodiesOf("/v1/topup").size();
        const auto shown = toasts.size();
        await(flow.submitTopup(10, "EUR", method("paypal", "paypal")));
        EXPECT_EQ(flow.actionError(), c.error);
        EXPECT_FALSE(flow.busy());
        EXPECT_EQ(flow.priceConfirm().has_value(), c.confirms);
        if (c.error) {
            EXPECT_FALSE(flow.paymentWindow());
            ASSERT_EQ(toasts.size(), shown + 1);
            EXPECT_EQ(toasts.back(), (ShownToast{Kind::Error, text("err_" + *c.error)}));
        }
        if (c.confirms) {
            EXPECT_EQ(flow.priceConfirm()->rows[0].second, data::money(8.4, "EUR"));
            EXPECT_EQ(
                flow.priceConfirm()->rows[1],
                (std::pair{filled("pay_breakdown_tax_rate", "7%"), data::money(0.0091, "EUR")}));
            EXPECT_EQ(flow.priceConfirm()->total, data::money(8.41, "EUR"));
            await(flow.confirmPrice());
        }
        if (c.error) {
            EXPECT_EQ(bodiesOf("/v1/topup").size(), made);
        } else {
            ASSERT_EQ(bodiesOf("/v1/topup").size(), made + 1);
            EXPECT_EQ(bodiesOf("/v1/topup").back(),
                      (Json{{"amount", 10}, {"currency", "EUR"}, {"gateway", "paypal"}}));
            EXPECT_TRUE(flow.paymentWindow());
        }
    }
}

// Which page the created top-up opens: the address of a redirect (whatever the method), else
// the gateway's page for "stripe" and "paypal", else the invoice page; nothing without an
// invoice.
TEST_F(TopUpFlowTest, AnswerOfTheTopUpChoosesThePage) {
    auto& flow = start();
    service->setRules({answer("GET", "/v1/topup-preview", 200,
                              {{"currency", "EUR"}, {"net", 10}, {"tax", 0}, {"gross", 10}})},
                      false);
    const std::string redirect = "https://pay.example/checkout/77";
    const struct {
        Json answer;
        data::PaymentMethod method;
        std::optional<std::string> page;
    } cases[] = {
        {{{"invoice_id", "555"}},
         method("stripe", "stripe"),
         siteBase() + "/invoices/555/pay/stripe?embed=1"},
        {{{"invoice_id", "555"}},
         method("card", "Stripe"),
         siteBase() + "/invoices/555?pay=true&embed=1"},
        {{{"invoice_id", "555"}, {"status", "pending"}, {"url", redirect}},
         method("sepa", "redirect"),
         siteBase() + "/invoices/555?pay=true&embed=1"},
        {{{"invoice_id", "555"}, {"status", "redirect"}, {"url", redirect}},
         method("paypal", "paypal"),
         redirect},
        // Not https: the method's own page opens instead.
        {{{"invoice_id", "555"}, {"status", "redirect"}, {"url", "http://pay.example/77"}},
         method("paypal", "paypal"),
         siteBase() + "/invoices/555/pay/paypal?embed=1"},
        {{{"status", "redirect"}, {"url", redirect}}, method("paypal", "paypal"), std::nullopt},
        // An id that is no invoice number could not be polled.
        {{{"invoice_id", "abc"}, {"status", "redirect"}, {"url", redirect}},
         method("sepa", "redirect"),
         std::nullopt},
        {{{"invoice_id", "+555"}, {"status", "redirect"}, {"url", redirect}},
         method("sepa", "redirect"),
         std::nullopt},
        {{{"invoice_id", "555/../x"}, {"status", "redirect"}, {"url", redirect}},
         method("sepa", "redirect"),
         std::nullopt},
        {{{"invoice_id", "0"}, {"status", "redirect"}, {"url", redirect}},
         method("sepa", "redirect"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump() + " " + c.method.kind);
        flow.dismissPaymentWindow();
        service->setRules({answer("POST", "/v1/topup", 200, c.answer)}, true);
        await(flow.submitTopup(10, "EUR", c.method));
        if (c.page) {
            ASSERT_TRUE(flow.paymentWindow());
            EXPECT_EQ(flow.paymentWindow()->url, *c.page);
            EXPECT_EQ(flow.paymentWindow()->invoiceId, "555");
            EXPECT_FALSE(flow.actionError());
        } else {
            EXPECT_FALSE(flow.paymentWindow());
            EXPECT_EQ(flow.actionError(), "bad_response");
            EXPECT_EQ(toasts.back(), (ShownToast{Kind::Error, text("err_bad_response")}));
        }
    }
}

// An amount outside the top-up rule asks the backend nothing.
TEST_F(TopUpFlowTest, AmountOutsideTheRuleIsRefused) {
    auto& flow = start();
    for (const double amount : {0.0, -5.0, 12.345, 1e6, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(amount);
        await(flow.submitTopup(amount, "EUR", method("stripe", "stripe")));
        EXPECT_EQ(flow.actionError(), "validation_error");
        EXPECT_EQ(toasts.back(), (ShownToast{Kind::Error, text("err_validation_error")}));
        EXPECT_FALSE(flow.busy());
    }
    EXPECT_TRUE(requestsOf("GET", "/v1/topup-preview").empty());
}

// The caller gave up while the preview was on its way: nothing is shown for it.
TEST_F(TopUpFlowTest, CancelledTopUpShowsNothing) {
    auto& flow = start();
    service->setRules({app::test::delayed("backend", "GET", "/v1/topup-preview", 1000)}, false);
    core::CancelToken cancel;
    auto submitting = flow.submitTopup(10, "EUR", method("stripe", "stripe"), cancel);
    ASSERT_TRUE(pumpUntil([&] { return !requestsOf("GET", "/v1/topup-preview").empty(); }));
    EXPECT_TRUE(flow.busy());
    cancel.cancel();
    await(std::move(submitting));
    pumpUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_TRUE(toasts.empty());
    EXPECT_FALSE(flow.actionError());
    EXPECT_FALSE(flow.priceConfirm());
    EXPECT_FALSE(flow.busy());
}

// The state makes its one flow and takes it along when it goes; a confirmation kept past that
// does nothing.
TEST_F(TopUpFlowTest, FlowLivesAndGoesWithTheState) {
    auto& flow = start();
    EXPECT_EQ(&BillingFlow::of(services, *model), &flow);
    EXPECT_EQ(flow.app(), model.get());
    await(flow.submitTopup(10, "EUR", method("stripe", "stripe")));
    ASSERT_TRUE(flow.priceConfirm());
    const auto action = flow.priceConfirm()->action;
    const QPointer<BillingFlow> watched(&flow);
    model.reset();
    EXPECT_FALSE(watched);
    await(action());
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(bodiesOf("/v1/topup").empty());
}

}  // namespace
}  // namespace nimbra::billing::test
