// The upgrade block's view from fixed services and catalogues: the default target, the price
// modes, the per-month texts, the consent rule and the price a preview shows.

#include <gtest/gtest.h>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/UI/UpgradeTargetsBlock.hpp"

namespace nimbra::app {
namespace {

// Built once and shared by reference. It holds only the month label among the period texts, so the
// plans in these tests are all counted in months.
const data::TableLocalization& upgradeTexts() {
    static const data::TableLocalization texts("en",
                                               {
                                                   {"period_months_short", "%d mo"},
                                                   {"plan_per_month_amount", "%@/mo"},
                                                   {"devices_count", "%d devices"},
                                                   {"upgrade_period_note", "Ends %@"},
                                                   {"start_now_hint", "Consent first"},
                                               },
                                               {});
    return texts;
}

data::UpgradeTarget target(std::string id, std::optional<std::int64_t> devices) {
    data::UpgradeTarget out;
    out.productId = std::move(id);
    // Uses out.productId because id has already been moved from.
    out.name = "Tier " + out.productId;
    out.deviceLimit = devices;
    return out;
}

// A price of 5 keeps the service from counting as free. The periodChange flag decides the mode:
// with it the view takes prices from the catalogue, without it from the previews.
data::Service paidService(std::vector<data::UpgradeTarget> targets, bool periodChange = false) {
    data::Service service;
    service.id = "svc";
    service.status = "active";
    service.price = 5;
    service.currency = "EUR";
    service.upgradeTargets = std::move(targets);
    if (periodChange) service.upgrade = data::UpgradeInfo{true, std::nullopt};
    return service;
}

// The period is a number of months, and the only price is in EUR, so catalogue tests must set that
// currency to match.
data::Plan plan(std::string id, std::int64_t months, double price,
                std::optional<data::PriceDisplay> display = std::nullopt) {
    data::Plan out;
    out.id = std::move(id);
    out.billingPeriod = months;
    out.billingUnit = "month";
    out.prices = {{"EUR", price, std::move(display)}};
    return out;
}

data::Product product(std::string id, std::vector<data::Plan> plans) {
    data::Product out;
    out.id = std::move(id);
    out.plans = std::move(plans);
    return out;
}

UpgradeTargetsView viewOf(const UpgradeTargetsInputs& in) {
    return UpgradeTargetsView::of(in, upgradeTexts());
}

TEST(UpgradeTargetsView, FreeServiceShowsTheCatalogue) {
    UpgradeTargetsInputs in;
    // The service has a target in both halves of the test, so the price alone decides. Already
    // 0.01 makes it a paid service.
    in.service = paidService({target("a", 5)});
    in.service.price = 0;
    EXPECT_TRUE(viewOf(in).showsCatalog);
    in.service.price = 0.01;
    EXPECT_FALSE(viewOf(in).showsCatalog);
}

TEST(UpgradeTargetsView, EffectiveTarget) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::int64_t>> limits;
        std::optional<std::string> picked;
        std::optional<std::string> expected;
    };
    // A tapped target counts only while it is among the targets, so "t7" gives way to t1, the one
    // with five devices. An unset limit simply does not match five. Without targets there is no
    // effective target and the button is disabled.
    const Case cases[] = {
        {"five devices", {2, 5, 10}, std::nullopt, "t1"},
        {"else the first", {2, std::nullopt, 10}, std::nullopt, "t0"},
        {"a tap wins", {2, 5, 10}, "t2", "t2"},
        {"a tapped target that went away", {2, 5, 10}, "t7", "t1"},
        {"no targets", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<data::UpgradeTarget> targets;
        for (std::size_t i = 0; i < c.limits.size(); ++i) {
            targets.push_back(target("t" + std::to_string(i), c.limits[i]));
        }
        UpgradeTargetsInputs in;
        in.service = paidService(targets);
        in.selectedTarget = c.picked;
        const auto view = viewOf(in);
        EXPECT_EQ(view.effectiveTarget, c.expected);
        EXPECT_EQ(view.buttonEnabled, c.expected.has_value());
        EXPECT_EQ(view.buttonOpacity, c.expected ? 1.0 : 0.6);
    }
}

TEST(UpgradeTargetsView, CardTexts) {
    UpgradeTargetsInputs in;
    auto bare = target("c", std::nullopt);
    // Neither a limit nor a name is left, which forces the last fallback of the title.
    bare.name.reset();
    in.service = paidService({target("a", 3), target("b", std::nullopt), bare});
    const auto view = viewOf(in);
    // Ends the test on a wrong count, since the lines below index the cards directly.
    ASSERT_EQ(view.cards.size(), 3u);
    EXPECT_EQ(view.cards[0].title, "3 devices");
    EXPECT_EQ(view.cards[0].tier, "Tier a");
    // Without a device limit the tier name is the title too; without either, a dash.
    EXPECT_EQ(view.cards[1].title, "Tier b");
    EXPECT_EQ(view.cards[1].tier, "Tier b");
    EXPECT_EQ(view.cards[2].title, "\u2014");
}

TEST(UpgradeTargetsView, PreviewModePricesAndConsent) {
    struct Case {
        const char* name;
        bool consentOn;
        std::optional<double> amount;
        bool required;
    };
    // Consent is asked for from 0.01 upwards, so 0.009 still counts as nothing to pay. An unknown
    // amount is treated as something to pay, and the switch being off overrides everything.
    const Case cases[] = {
        {"nothing to pay", true, 0, false},     {"at the threshold", true, 0.009, false},
        {"something to pay", true, 0.01, true}, {"price unknown", true, std::nullopt, true},
        {"switch off", false, 0.01, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeTargetsInputs in;
        in.service = paidService({target("a", 5), target("b", 10)});
        in.consentOn = c.consentOn;
        // The second target has a dash as its price text, and it is shown as it came. The first
        // has no entry when its amount is unknown, and that gives no price at all. Only the first,
        // with five devices, is the effective target, so its amount alone decides about consent.
        in.previewPrices = {{"b", "\u2014"}};
        if (c.amount) {
            in.previewPrices["a"] = "\u20ac1";
            in.previewAmounts["a"] = *c.amount;
        }
        auto view = viewOf(in);
        EXPECT_FALSE(view.catalogMode);
        EXPECT_FALSE(view.showsPeriodPicker);
        EXPECT_EQ(view.cards[0].price,
                  c.amount ? std::optional<std::string>("\u20ac1") : std::nullopt);
        EXPECT_EQ(view.cards[1].price, "\u2014");
        EXPECT_EQ(view.consentRequired, c.required);
        EXPECT_EQ(view.buttonEnabled, !c.required);
        EXPECT_EQ(view.buttonOpacity, c.required ? 0.6 : 1.0);
        EXPECT_EQ(view.buttonHint, c.required ? "Consent first" : "");
        EXPECT_FALSE(view.planId);

        in.startNow = true;
        view = viewOf(in);
        EXPECT_TRUE(view.buttonEnabled);
        // startNow is on in every case here, yet consent is sent only where it was required.
        EXPECT_EQ(view.consentSent, c.required);
    }
}

TEST(UpgradeTargetsView, CatalogueModePricesPeriodsAndConsent) {
    UpgradeTargetsInputs in;
    in.service = paidService({target("a", 5), target("b", 10)}, true);
    in.catalogCurrency = "EUR";
    // The plan's own price is 60, the display's 100 and the full amount 120. With three different
    // numbers, the expected text shows which one was used.
    data::PriceDisplay reduced;
    reduced.amount = 100;
    reduced.fullAmount = 120;
    in.products = {
        product("a", {plan("a1", 1, 6), plan("a12", 12, 60, reduced)}),
        product("b", {plan("b1", 1, 0)}),
        // Not a target: its periods are not offered.
        product("other", {plan("o3", 3, 10)}),
    };
    in.consentOn = true;

    // Target a is effective through its five devices, and one month is the default period, so plan
    // a1 is chosen without any input from the user.
    auto view = viewOf(in);
    EXPECT_TRUE(view.catalogMode);
    EXPECT_EQ(view.periodLabels, (std::vector<std::string>{"1 mo", "12 mo"}));
    EXPECT_TRUE(view.showsPeriodPicker);
    EXPECT_EQ(view.periodSelection, "1 mo");
    EXPECT_EQ(view.cards[0].price, "\u20ac6");
    // One month has no per-month text, but the field holds a single space, not an empty string.
    EXPECT_EQ(view.cards[0].per, " ");
    EXPECT_EQ(view.planId, "a1");
    EXPECT_TRUE(view.consentRequired);

    // The full amount of a reduced price, and per month over twelve.
    in.freePeriod = CatalogPeriodOption{12, "month"};
    view = viewOf(in);
    EXPECT_EQ(view.cards[0].price, "\u20ac120");
    EXPECT_EQ(view.cards[0].per, "\u2248\u20ac10/mo");
    EXPECT_EQ(view.planId, "a12");
    // No plan for the period: a placeholder, and the consent is asked for.
    in.selectedTarget = "b";
    view = viewOf(in);
    EXPECT_EQ(view.cards[1].price, std::nullopt);
    EXPECT_FALSE(view.planId);
    EXPECT_TRUE(view.consentRequired);
    // A plain price of 0 needs no consent.
    in.freePeriod.reset();
    view = viewOf(in);
    EXPECT_EQ(view.cards[1].price, "\u20ac0");
    EXPECT_FALSE(view.consentRequired);
    EXPECT_EQ(view.planId, "b1");
}

TEST(UpgradeTargetsView, PeriodNote) {
    UpgradeTargetsInputs in;
    in.service = paidService({target("a", 5)});
    EXPECT_EQ(viewOf(in).periodNote, "");
    in.service.expiresAt = "2026-03-05T12:00:00Z";
    // The date is written as day, month and year in digits although the texts are English, unlike
    // the sale and coupon dates.
    EXPECT_EQ(viewOf(in).periodNote, "Ends 05.03.2026");
}

TEST(UpgradeTargetsView, PreviewPrice) {
    struct Case {
        const char* name;
        std::optional<double> net, gross;
        std::optional<std::string> currency;
        std::optional<std::string> expected;
    };
    // Net and currency are both needed, even though gross is the amount preferred for display: a
    // gross of 12 without a net gives no price. With both present, 12.1 is written as "€12.10".
    const Case cases[] = {
        {"gross when there is one", 10, 12.1, "EUR", "\u20ac12.10"},
        {"else net", 10, std::nullopt, "EUR", "\u20ac10"},
        {"no net", std::nullopt, 12, "EUR", std::nullopt},
        {"no currency", 10, 12, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data::UpgradePreview preview;
        preview.net = c.net;
        preview.gross = c.gross;
        preview.currency = c.currency;
        EXPECT_EQ(upgradePreviewPrice(preview), c.expected);
    }
}

}  // namespace
}  // namespace nimbra::app
