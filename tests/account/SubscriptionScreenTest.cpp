// The subscription screen's model over the signed-in demo account against the local service: the
// first load and its failure, and the cancellation of the upgrade that waits for payment.
#include "App/UI/SubscriptionScreenModel.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"

namespace nimbra::billing::test {
namespace {

using Shows = app::SubscriptionScreenModel::Shows;
using Section = app::SubscriptionScreenModel::Section;

class SubscriptionScreenTest : public PriceConfirmTest {
protected:
    app::SubscriptionScreenModel& screen() {
        screen_.emplace(
            services, *model,
            [](std::int64_t count, const std::string& unit) {
                return std::to_string(count) + unit;
            },
            nullptr);
        screen_->appear();
        return *screen_;
    }

    // Every backend host answers the path alike: the client fails over between them.
    void everyBackend(Rule rule) {
        std::vector<Rule> rules;
        for (const char* role : {"backend", "backend-proxy-1", "backend-proxy-2"}) {
            rule.role = role;
            rules.push_back(rule);
        }
        service->setRules(rules, true);
    }

    std::size_t cancellations() const {
        return requestsOf("POST", "/v1/cancel-pending-upgrade").size();
    }

    std::optional<app::SubscriptionScreenModel> screen_;
};

// A first load that fails with nothing held or cached asks to try again, never for a purchase;
// trying again once the service answers shows the plan.
TEST_F(SubscriptionScreenTest, FailedFirstLoadOffersRetryNotThePaywall) {
    everyBackend(app::test::closing("backend", "GET", "/v1/services"));
    start();
    ASSERT_TRUE(model->account.services().empty());
    auto& screen = this->screen();
    ASSERT_TRUE(pumpUntil([&] { return screen.shows() != Shows::Skeleton; }));
    EXPECT_EQ(screen.shows(), Shows::LoadFailed);

    service->setRules({}, false);
    screen.retry();
    EXPECT_EQ(screen.shows(), Shows::Skeleton);
    ASSERT_TRUE(pumpUntil([&] { return screen.shows() != Shows::Skeleton; }));
    EXPECT_EQ(screen.shows(), Shows::Active);
    EXPECT_EQ(screen.serviceId(), "5121");
}

// An account that really has no services is offered the catalogue.
TEST_F(SubscriptionScreenTest, AnsweredEmptyListShowsThePaywall) {
    everyBackend(answer("GET", "/v1/services", 200, {{"services", Json::array()}}));
    start();
    auto& screen = this->screen();
    ASSERT_TRUE(pumpUntil([&] { return screen.shows() != Shows::Skeleton; }));
    EXPECT_EQ(screen.shows(), Shows::Paywall);
}

// Two quick presses while the access token is being renewed: one request. The card goes with
// the reloaded services, and the upgrades on offer take its place.
TEST_F(SubscriptionScreenTest, CancellingThePendingUpgradeSendsOneRequest) {
    start();
    auto& screen = this->screen();
    ASSERT_EQ(screen.storeSection(), Section::PendingUpgrade);
    EXPECT_EQ(screen.pendingUpgrade()["text"].toString().toStdString(),
              data::formatLocalized(text("pending_upgrade_text"),
                                    services.localization.fallbackString("pending_upgrade_text"),
                                    {"Max", data::money(4.5, "EUR")}));

    // The token expires within the minute: the first press waits for its renewal.
    model->refresh.stopPolling();
    clock.advance(std::chrono::seconds(3600 - 30));
    screen.cancelUpgrade();
    EXPECT_TRUE(screen.cancellingUpgrade());
    screen.cancelUpgrade();
    ASSERT_TRUE(pumpUntil([&] { return !screen.cancellingUpgrade() && !toasts.empty(); }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(bodiesOf("/v1/cancel-pending-upgrade"),
              (std::vector<Json>{{{"service_id", "5121"}}}));
    EXPECT_EQ(toasts, (std::vector<ShownToast>{{Kind::Success, text("toast_upgrade_cancelled")}}));
    EXPECT_FALSE(model->account.services().at(0).pendingUpgrade);
    EXPECT_EQ(screen.storeSection(), Section::UpgradeTargets);
}

// Each way a cancellation fails: the flag drops, the upgrade stays, and only a store's code
// opens the store notice instead of a toast.
TEST_F(SubscriptionScreenTest, CancellationFailures) {
    const auto refused = [](const std::string& code) {
        return answer("POST", "/v1/cancel-pending-upgrade", 409,
                      {{"error", {{"code", code}, {"message", "no"}}}});
    };
    const struct {
        const char* name;
        Rule rule;
        std::optional<data::StoreKind> notice;
        std::vector<ShownToast> toasts;
    } cases[] = {
        {"the backend's code",
         refused("no_pending_upgrade"),
         {},
         {{Kind::Error, "err_no_pending_upgrade"}}},
        {"a store's code", refused("managed_by_google_play"), data::StoreKind::googlePlay, {}},
        {"no answer",
         app::test::closing("backend", "POST", "/v1/cancel-pending-upgrade"),
         {},
         {{Kind::Error, "err_network"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        toasts.clear();
        everyBackend(c.rule);
        auto& flow = start();
        auto& screen = this->screen();
        ASSERT_EQ(screen.storeSection(), Section::PendingUpgrade);
        screen.cancelUpgrade();
        ASSERT_TRUE(pumpUntil([&] { return !screen.cancellingUpgrade(); }));
        EXPECT_EQ(flow.storeNotice(), c.notice);
        std::vector<ShownToast> expected;
        for (const auto& toast : c.toasts) expected.push_back({toast.kind, text(toast.text)});
        EXPECT_EQ(toasts, expected);
        EXPECT_TRUE(model->account.services().at(0).pendingUpgrade);
        screen_.reset();
        model.reset();
        pumpUntil([&] { return services.idle(); });
    }
}

// Credit that would come back is confirmed first: "keep" sends nothing, the confirmation sends
// one request, and the credit returned is named in the toast.
TEST_F(SubscriptionScreenTest, BonusCreditIsConfirmedFirst) {
    const Json listed =
        Json::parse(R"({"services": [{"id": "5121", "status": "active", "price": 7.99,
        "expires_at": "2035-04-12T00:00:00Z", "renewal_source": "site", "pending_upgrade":
        {"invoice_id": "10457", "amount": 4.5, "currency": "EUR", "credit_applied": 1.5,
         "target_product_name": "Max"}}]})");
    everyBackend(answer("GET", "/v1/services", 200, listed));
    everyBackend(answer("POST", "/v1/cancel-pending-upgrade", 200,
                        {{"status", "cancelled"}, {"credit_returned", 1.5}, {"currency", "EUR"}}));
    start();
    auto& screen = this->screen();
    ASSERT_EQ(screen.storeSection(), Section::PendingUpgrade);

    screen.cancelUpgrade();
    ASSERT_FALSE(screen.cancelConfirm().isEmpty());
    EXPECT_EQ(screen.cancelConfirm()["message"].toString().toStdString(),
              filled("invoice_cancel_bonus_back", data::money(1.5, "EUR")));
    screen.keepUpgrade();
    EXPECT_TRUE(screen.cancelConfirm().isEmpty());
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(cancellations(), 0u);

    screen.cancelUpgrade();
    screen.confirmCancelUpgrade();
    ASSERT_TRUE(pumpUntil([&] { return !screen.cancellingUpgrade(); }));
    EXPECT_EQ(cancellations(), 1u);
    EXPECT_EQ(toasts,
              (std::vector<ShownToast>{{Kind::Success, filled("invoice_cancelled_bonus_back",
                                                              data::money(1.5, "EUR"))}}));
}

// The pay button of the pending upgrade opens its invoice's payment.
TEST_F(SubscriptionScreenTest, PayingThePendingUpgradeOpensItsInvoice) {
    auto& flow = start();
    auto& screen = this->screen();
    screen.payUpgrade();
    ASSERT_TRUE(flow.payContext());
    EXPECT_EQ(flow.payContext()->invoiceId, "10457");
    EXPECT_EQ(flow.payContext()->amount, 4.5);
    EXPECT_EQ(flow.payContext()->currency, "EUR");
}

}  // namespace
}  // namespace nimbra::billing::test
