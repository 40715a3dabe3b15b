// Upgrading a plan through the state's billing flow against the local service: the price
// preview, its confirmation, the upgrade and an invoice to pay first.
#include "tests/billing/PriceConfirmFixture.hpp"

namespace nimbra::billing::test {
namespace {

class UpgradeFlowTest : public PriceConfirmTest {
protected:
    // The demo account's Family plan (7.99 EUR a month, service 5121).
    data::Service family() {
        if (model->account.services().empty()) await(model->account.refreshServices());
        EXPECT_FALSE(model->account.services().empty());
        return model->account.services().front();
    }

    // Where in the backend's log the last request to a path stands; -1 when there is none.
    long lastIndexOf(std::string_view method, std::string_view path) const {
        long index = -1;
        const auto requests = service->requests("backend");
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (requests[i].method == method && requests[i].path == path) index = long(i);
        return index;
    }
};

// Family to Max costs 4 EUR, 19 % tax included: the price waits for the user; declined, nothing
// is placed; confirmed, the upgrade leaves an invoice to pay, which opens for payment.
TEST_F(UpgradeFlowTest, PricedUpgradeIsConfirmedAndItsInvoiceOpens) {
    auto& flow = start();
    const auto current = family();
    await(flow.upgrade(current, "13", "m1", false));
    EXPECT_EQ(bodiesOf("/v1/upgrade-preview"), (std::vector<Json>{{{"service_id", "5121"},
                                                                   {"target_product_id", "13"},
                                                                   {"target_plan_id", "m1"}}}));
    ASSERT_TRUE(flow.priceConfirm());
    EXPECT_EQ(flow.priceConfirm()->title, text("upgrade_confirm_title"));
    EXPECT_EQ(flow.priceConfirm()->rows,
              (Rows{{text("pay_breakdown_price"), data::money(3.36, "EUR")},
                    {filled("pay_breakdown_tax_rate", "19%"), data::money(0.64, "EUR")}}));
    EXPECT_EQ(flow.priceConfirm()->total, data::money(4, "EUR"));
    EXPECT_EQ(flow.priceConfirm()->buttonTitle, filled("btn_pay_amount", data::money(4, "EUR")));
    EXPECT_FALSE(flow.busy());

    flow.dismissPriceConfirm();
    EXPECT_TRUE(bodiesOf("/v1/upgrade-service").empty());

    await(flow.upgrade(current, "13", "m1", false));
    const auto subscriptions = requestsOf("GET", "/v1/subscription").size();
    await(flow.confirmPrice());
    EXPECT_EQ(bodiesOf("/v1/upgrade-service"), (std::vector<Json>{{{"service_id", "5121"},
                                                                   {"target_product_id", "13"},
                                                                   {"target_plan_id", "m1"}}}));
    EXPECT_EQ(flow.payContext(),
              (PaymentContext{"10458", 4, "EUR", 3.36, 0.64, 0.19, 0, std::nullopt}));
    EXPECT_FALSE(flow.actionError());
    EXPECT_FALSE(flow.busy());
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(),
                         ShownToast{Kind::Success, text("toast_upgrade_done")}),
              0);
    // The answer's lists are in, and the subscription was asked again before the services.
    ASSERT_TRUE(model->account.services().front().pendingUpgrade);
    EXPECT_EQ(model->account.services().front().pendingUpgrade->invoiceId, "10458");
    EXPECT_GT(requestsOf("GET", "/v1/subscription").size(), subscriptions);
    EXPECT_LT(lastIndexOf("GET", "/v1/subscription"), lastIndexOf("GET", "/v1/services"));
}

// What the preview holds decides the confirmation: two rows with tax and a price before it, one
// row with a price above 0.009 otherwise, none (the upgrade is placed at once) without one.
// Amounts are in the preview's currency, else the service's.
TEST_F(UpgradeFlowTest, PreviewDecidesTheConfirmation) {
    auto& flow = start();
    const auto current = family();
    const std::string price = text("pay_breakdown_price");
    const struct {
        Json preview;
        std::optional<Rows> rows;
        std::string total;
    } cases[] = {
        {{{"net", 4.5}, {"tax", 0.5}, {"tax_rate", 0.1}, {"gross", 5}, {"currency", "USD"}},
         Rows{{price, data::money(4.5, "USD")},
              {filled("pay_breakdown_tax_rate", "10%"), data::money(0.5, "USD")}},
         data::money(5, "USD")},
        {{{"net", 4.5}, {"tax", 0.5}, {"gross", 5}},
         Rows{{price, data::money(4.5, "EUR")},
              {filled("pay_breakdown_tax_rate", "0%"), data::money(0.5, "EUR")}},
         data::money(5, "EUR")},
        {{{"tax", 0.5}, {"gross", 5}, {"currency", "EUR"}},
         Rows{{price, data::money(5, "EUR")}},
         data::money(5, "EUR")},
        {{{"net", 4.99}, {"tax", 0.009}, {"gross", 5}},
         Rows{{price, data::money(5, "EUR")}},
         data::money(5, "EUR")},
        {{{"net", 0.009}, {"tax", 0}, {"gross", 0.009}}, std::nullopt, ""},
        {{{"gross", 0}}, std::nullopt, ""},
        {Json::object(), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preview.dump());
        service->setRules({answer("POST", "/v1/upgrade-preview", 200, c.preview),
                           answer("POST", "/v1/upgrade-service", 200,
                                  {{"status", "upgraded"}, {"service_id", "5121"}})},
                          false);
        const auto placed = bodiesOf("/v1/upgrade-service").size();
        const auto shown = toasts.size();
        await(flow.upgrade(current, "13", std::nullopt, false));
        if (c.rows) {
            ASSERT_TRUE(flow.priceConfirm());
            EXPECT_EQ(flow.priceConfirm()->rows, *c.rows);
            EXPECT_EQ(flow.priceConfirm()->total, c.total);
            EXPECT_EQ(bodiesOf("/v1/upgrade-service").size(), placed);
            await(flow.confirmPrice());
        } else {
            EXPECT_FALSE(flow.priceConfirm());
        }
        EXPECT_EQ(bodiesOf("/v1/upgrade-service").size(), placed + 1);
        EXPECT_FALSE(flow.busy());
        ASSERT_EQ(toasts.size(), shown + 1);
        EXPECT_EQ(toasts.back(), (ShownToast{Kind::Success, text("toast_upgrade_done")}));
    }
}

// Without a plan no "target_plan_id" is sent; the consent is sent only as true. An invoice
// answer without amount or currency takes the preview's price in the service's currency.
TEST_F(UpgradeFlowTest, BodiesCarryOnlyWhatWasGiven) {
    auto& flow = start();
    const auto current = family();
    service->setRules({answer("POST", "/v1/upgrade-preview", 200, Json::object())}, false);
    await(flow.upgrade(current, "13", std::nullopt, false));
    await(flow.upgrade(current, "13", "y1", true));
    const Json plain{{"service_id", "5121"}, {"target_product_id", "13"}};
    const Json planned{
        {"service_id", "5121"}, {"target_product_id", "13"}, {"target_plan_id", "y1"}};
    EXPECT_EQ(bodiesOf("/v1/upgrade-preview"), (std::vector<Json>{plain, planned}));
    Json consented = planned;
    consented["start_now_consent"] = true;
    EXPECT_EQ(bodiesOf("/v1/upgrade-service"), (std::vector<Json>{plain, consented}));
    EXPECT_FALSE(flow.actionError());

    flow.dismissPayment();
    service->setRules(
        {answer("POST", "/v1/upgrade-preview", 200, {{"net", 4.2}, {"tax", 0.8}, {"gross", 5}}),
         answer("POST", "/v1/upgrade-service", 200,
                {{"status", "needs_payment"}, {"invoice_id", "10457"}}),
         // The real upgrade above cancelled the seeded invoice; this one is still open.
         answer("GET", "/v1/invoices/10457/payment-methods", 200,
                {{"currency", "EUR"},
                 {"amount", 5},
                 {"methods", Json::array()},
                 {"balance_covers", false},
                 {"balance_available", 0},
                 {"credit_applied", 0}})},
        false);
    await(flow.upgrade(current, "13", std::nullopt, false));
    await(flow.confirmPrice());
    ASSERT_TRUE(flow.payContext());
    EXPECT_EQ(flow.payContext()->invoiceId, "10457");
    EXPECT_EQ(flow.payContext()->amount, 5);
    EXPECT_EQ(flow.payContext()->currency, "EUR");
}

TEST_F(UpgradeFlowTest, RefusedOrCancelledUpgradePlacesNothing) {
    auto& flow = start();
    const auto current = family();
    // Family is no upgrade of itself.
    await(flow.upgrade(current, "12", std::nullopt, false));
    EXPECT_EQ(flow.actionError(), "upgrade_not_allowed");
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Error, text("err_upgrade_not_allowed")}));
    EXPECT_FALSE(flow.priceConfirm());

    // The caller gave up while the price was on its way: nothing is shown.
    service->setRules({app::test::delayed("backend", "POST", "/v1/upgrade-preview", 1000)}, false);
    const auto shown = toasts.size();
    core::CancelToken cancel;
    auto upgrading = flow.upgrade(current, "13", "m1", false, cancel);
    ASSERT_TRUE(pumpUntil([&] { return bodiesOf("/v1/upgrade-preview").size() == 2; }));
    cancel.cancel();
    await(std::move(upgrading));
    pumpUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_EQ(toasts.size(), shown);
    EXPECT_FALSE(flow.actionError());
    EXPECT_FALSE(flow.priceConfirm());
    EXPECT_FALSE(flow.busy());
    EXPECT_TRUE(bodiesOf("/v1/upgrade-service").empty());
}

}  // namespace
}  // namespace nimbra::billing::test
