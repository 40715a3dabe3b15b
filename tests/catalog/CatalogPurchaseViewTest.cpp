// The purchase block's view from fixed catalogues: the periods, the default product, the cards'
// prices, per-month texts, former prices and badges, the discount notices, the trial card and
// the pay button with the start-now consent.

#include <gtest/gtest.h>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/UI/CatalogPurchaseBlock.hpp"

namespace nimbra::app {
namespace {

// The table is built once and shared by reference, so no test may depend on changing it. Its texts
// are short stand-alone words, which lets an expected string show which key it came from: "Yours"
// can only be promo_personal_title. The doubled percent sign in discount_badge prints as one, and
// price_a11y takes its three values by position.
const data::TableLocalization& blockTexts() {
    static const data::TableLocalization texts("en",
                                               {
                                                   {"period_days_short", "%d d"},
                                                   {"period_months_short", "%d mo"},
                                                   {"period_years_short", "%d yr"},
                                                   {"period_days_full", "%d days"},
                                                   {"plan_per_month_amount", "%@/mo"},
                                                   {"devices_count", "%d devices"},
                                                   {"btn_pay", "Pay"},
                                                   {"btn_pay_amount", "Pay %@"},
                                                   {"discount_badge", "-%@%%"},
                                                   {"promo_personal_title", "Yours"},
                                                   {"personal_until", "until %@"},
                                                   {"sale_until", "Sale ends %@"},
                                                   {"friend_first_payment", "Friend"},
                                                   {"price_a11y", "%1$@ was %2$@ %3$@ off"},
                                                   {"start_now_hint", "Consent first"},
                                                   {"plan_free_price", "Free"},
                                                   {"plan_free_per", "a day"},
                                               },
                                               {});
    return texts;
}

// Without a display the amount itself is the shown price, so eur(5) gives "€5"; with one, the
// display's amounts take over.
data::Price eur(double amount, std::optional<data::PriceDisplay> display = std::nullopt) {
    return {"EUR", amount, std::move(display)};
}

// Leaves the personal price, the discount's end and its kind unset. Tests that need them set them
// on the returned value.
data::PriceDisplay shown(double amount, std::optional<double> full = std::nullopt,
                         std::optional<double> percent = std::nullopt) {
    data::PriceDisplay display;
    display.amount = amount;
    display.fullAmount = full;
    display.discountPercent = percent;
    return display;
}

// The type stays unset, and a plan without a type counts as paid. Only the type "free" takes a
// plan out of the periods and cards.
data::Plan paid(std::string id, std::int64_t period, std::string unit,
                std::vector<data::Price> prices) {
    data::Plan plan;
    plan.id = std::move(id);
    plan.billingPeriod = period;
    plan.billingUnit = std::move(unit);
    plan.prices = std::move(prices);
    return plan;
}

// Has neither a period nor a price, so a product with this plan alone yields no period option and
// no card.
data::Plan freePlan() {
    data::Plan plan;
    plan.id = "free";
    plan.type = "free";
    return plan;
}

data::Product product(std::string id, std::optional<std::int64_t> devices,
                      std::vector<data::Plan> plans) {
    data::Product out;
    out.id = std::move(id);
    // Read from out.id because id was moved from on the line before.
    out.name = out.id;
    out.deviceLimit = devices;
    out.plans = std::move(plans);
    return out;
}

// The id is copied, not moved, since both arguments read it and C++ leaves the order in which they
// are evaluated open.
data::Product monthly(std::string id, std::optional<std::int64_t> devices, double price) {
    return product(id, devices, {paid(id + "-1m", 1, "month", {eur(price)})});
}

// Sets just the catalogue and its currency. Every other input keeps its default, so a test changes
// only what its case is about.
CatalogPurchaseInputs inputsOf(std::vector<data::Product> products) {
    CatalogPurchaseInputs in;
    in.products = std::move(products);
    in.catalogCurrency = "EUR";
    return in;
}

// Each call derives a new view from the inputs. Tests rely on this when they change one field of
// the same inputs and call again to see its effect.
CatalogPurchaseView viewOf(const CatalogPurchaseInputs& in) {
    return CatalogPurchaseView::of(in, blockTexts());
}

// The result points into view.cards, so the view must be a named variable that outlives it; a card
// taken from a temporary view would dangle after the statement.
const CatalogCard& cardOf(const CatalogPurchaseView& view, const std::string& id) {
    for (const auto& card : view.cards) {
        if (card.productId == id) return card;
    }
    // GoogleTest turns the exception into a failure of the running test, and the message names the
    // id that had no card.
    throw std::runtime_error("no card " + id);
}

// Loading follows from the empty product list alone. The next test has a product without paid
// plans, and there loading is false although the cards are just as empty.
TEST(CatalogPurchaseView, EmptyCatalogueOnlyLoads) {
    const auto view = viewOf(inputsOf({}));
    EXPECT_TRUE(view.loading);
    EXPECT_FALSE(view.showsPeriodPicker);
    EXPECT_TRUE(view.cards.empty());
    EXPECT_FALSE(view.payEnabled);
}

TEST(CatalogPurchaseView, OnlyFreePlansOfferTheTrialAndNoPurchase) {
    auto in = inputsOf({product("trial", 1, {freePlan()})});
    in.showsTrial = true;
    const auto view = viewOf(in);
    EXPECT_FALSE(view.loading);
    EXPECT_TRUE(view.periodOptions.empty());
    EXPECT_TRUE(view.cards.empty());
    // An assertion that ends the test here, because the next line reads through the optional.
    ASSERT_TRUE(view.trial);
    EXPECT_EQ(view.trial->freeLine, "Free");
    EXPECT_EQ(view.payText, "Pay");
    EXPECT_FALSE(view.payEnabled);
    // Compared exactly, not within a tolerance, so the view has to yield the constant 0.6 itself
    // and not a computed value close to it.
    EXPECT_EQ(view.payOpacity, 0.6);

    in.showsTrial = false;
    EXPECT_FALSE(viewOf(in).trial);
    // A product whose free tier is used up offers no trial.
    in.showsTrial = true;
    // The trial above appeared without any freeRule, so a missing rule does not hold it back. With
    // showsTrial on again, the rule's available flag is the only reason left for the trial to be
    // absent.
    in.products[0].freeRule = data::FreeRule{};
    in.products[0].freeRule->available = false;
    EXPECT_FALSE(viewOf(in).trial);
}

// The order of choice is a pick that matches a paid product, then the product with five devices,
// then the first one. With limits 2, 5, 10 the ids are p0, p1, p2: no pick gives p1, the pick p2
// gives p2, and the unknown pick "gone" falls back to p1.
TEST(CatalogPurchaseView, DefaultAndPickedProduct) {
    struct Case {
        const char* name;
        // The position in this list becomes the product id, so the expected ids depend on the
        // order of the limits.
        std::vector<std::optional<std::int64_t>> limits;
        std::optional<std::string> picked;
        std::string expected;
    };
    const Case cases[] = {
        {"five devices first", {2, 5, 10}, std::nullopt, "p1"},
        {"else the first", {2, 3, 10}, std::nullopt, "p0"},
        {"a pick wins", {2, 5, 10}, "p2", "p2"},
        {"a pick that is no paid product gives way", {2, 5, 10}, "gone", "p1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<data::Product> products;
        for (std::size_t i = 0; i < c.limits.size(); ++i) {
            products.push_back(monthly("p" + std::to_string(i), c.limits[i], 5 + double(i)));
        }
        auto in = inputsOf(products);
        in.selectedProductId = c.picked;
        const auto view = viewOf(in);
        EXPECT_EQ(view.effectiveProductId, c.expected);
        // The effective id and the product to pay are separate fields. They must agree, or the
        // button would buy something other than the highlighted card.
        ASSERT_TRUE(view.payProduct);
        EXPECT_EQ(view.payProduct->id, c.expected);
        // Checks both directions: the expected card is selected and the others are not.
        for (const auto& card : view.cards) EXPECT_EQ(card.selected, card.productId == c.expected);
    }
}

TEST(CatalogPurchaseView, PricesAndPerTexts) {
    // Product a has a EUR price for each period. Product b has a monthly plan priced only in RUB,
    // a three-month plan without prices and no yearly plan. It therefore shows 300 ₽ in the
    // price's own currency for one month, and a dash for the other two periods.
    auto in =
        inputsOf({product("a", 5,
                          {paid("a1", 1, "month", {eur(5)}), paid("a3", 3, "month", {eur(12)}),
                           paid("a12", 1, "year", {eur(40)})}),
                  product("b", 2,
                          {paid("b1", 1, "month", {{"RUB", 300, std::nullopt}}),
                           paid("b3", 3, "month", {})})});
    struct Case {
        CatalogPeriodOption period;
        std::string priceA, perA, priceB, perB, pay;
    };
    // Three months at €12 give 12 / 3 = 4, hence "≈€4/mo". One month and one year show the
    // period's label instead, so €40 a year is not divided by twelve. A card without a price also
    // falls back to the label, as b does with "3 mo".
    const Case cases[] = {
        {{1, "month"}, "\u20ac5", "1 mo", "300 \u20bd", "1 mo", "Pay \u20ac5"},
        {{3, "month"}, "\u20ac12", "\u2248\u20ac4/mo", "\u2014", "3 mo", "Pay \u20ac12"},
        {{1, "year"}, "\u20ac40", "1 yr", "\u2014", "1 yr", "Pay \u20ac40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period.label(blockTexts()));
        in.selectedPeriod = c.period;
        const auto view = viewOf(in);
        EXPECT_EQ(cardOf(view, "a").price, c.priceA);
        EXPECT_EQ(cardOf(view, "a").per, c.perA);
        EXPECT_EQ(cardOf(view, "b").price, c.priceB);
        EXPECT_EQ(cardOf(view, "b").per, c.perB);
        // Nothing is picked in this loop, so the button follows a, the product with five devices,
        // and ignores b.
        EXPECT_EQ(view.payText, c.pay);
    }
    // A picked product without a plan for the period cannot be paid.
    in.selectedProductId = "b";
    // The pick stands even though b has no yearly plan. The view does not switch to a, which could
    // be paid for that period; it leaves payPlan empty and disables the button with the plain
    // text.
    in.selectedPeriod = CatalogPeriodOption{1, "year"};
    const auto view = viewOf(in);
    EXPECT_FALSE(view.payPlan);
    EXPECT_EQ(view.payText, "Pay");
    EXPECT_FALSE(view.payEnabled);
    EXPECT_EQ(view.payOpacity, 0.6);
}

TEST(CatalogPurchaseView, PeriodsOfTheWholeCatalogue) {
    // The two periods come from different products, so the options have to be gathered over the
    // whole catalogue. Both count as 30 days, and equal lengths keep the order in which they were
    // met, which puts "30 d" first.
    const auto in = inputsOf({product("a", 5, {paid("a30", 30, "day", {eur(5)})}),
                              product("b", 2, {paid("b1", 1, "month", {eur(4)})})});
    const auto view = viewOf(in);
    EXPECT_EQ(view.periodLabels, (std::vector<std::string>{"30 d", "1 mo"}));
    // One month is the default even where it is not first.
    EXPECT_EQ(view.periodSelection, "1 mo");
    EXPECT_TRUE(view.showsPeriodPicker);
    EXPECT_TRUE(view.spaced);

    // Both products offer one month. The duplicate collapses into one option, and with a single
    // option there is nothing to pick, so the picker and its spacing go.
    const auto single = viewOf(inputsOf({monthly("a", 5, 5), monthly("b", 2, 4)}));
    EXPECT_FALSE(single.showsPeriodPicker);
    EXPECT_FALSE(single.spaced);
}

// Product b has no reduction in any case. Its card reserves room for a former price exactly when
// a's card shows one, which ties the two cards' layout together.
TEST(CatalogPurchaseView, FormerPricesAndReservedRoom) {
    struct Case {
        const char* name;
        std::optional<double> full;
        bool shownOnA;
        bool reservedOnB;
    };
    const Case cases[] = {
        {"no full amount", std::nullopt, false, false},
        {"rounding is no reduction", 10.004, false, false},
        {"a reduction", 12, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The percentage 20 is passed in all three cases, so a percentage alone does not bring up
        // a former price. The full amount must exceed the shown one by more than rounding: 10.004
        // against 10 does not, 12 does.
        const auto view = viewOf(
            inputsOf({product("a", 5, {paid("a1", 1, "month", {eur(10, shown(10, c.full, 20))})}),
                      monthly("b", 2, 4)}));
        const auto& a = cardOf(view, "a");
        EXPECT_EQ(a.wasShown, c.shownOnA);
        EXPECT_EQ(cardOf(view, "b").wasReserved, c.reservedOnB);
        EXPECT_FALSE(cardOf(view, "b").wasShown);
        if (c.shownOnA) {
            EXPECT_EQ(a.wasFull, "\u20ac12");
            // The percentage is taken from the display, not worked out: 10 instead of 12 would be
            // about 17 percent off.
            EXPECT_EQ(a.wasPercent, 20);
            // Price, former price and percentage fill the template in that order, and the period
            // text follows after a comma. Without a reduction the template is left out and only
            // the price and the period remain.
            EXPECT_EQ(a.priceA11y, "\u20ac10 was \u20ac12 20 off, 1 mo");
        } else {
            EXPECT_EQ(a.priceA11y, "\u20ac10, 1 mo");
        }
    }
}

TEST(CatalogPurchaseView, PersonalPriceOnCardAndButton) {
    auto display = shown(10);
    // The personal amount overrides the display's 10 on the card and on the button alike. It needs
    // neither a percentage nor an end date for that. A fractional amount is written with two
    // decimals, while whole amounts elsewhere have none.
    display.personal = data::PriceDisplay::PersonalPrice{7.5, std::nullopt, std::nullopt};
    const auto view =
        viewOf(inputsOf({product("a", 5, {paid("a1", 1, "month", {eur(10, display)})})}));
    EXPECT_EQ(cardOf(view, "a").price, "\u20ac7.50");
    EXPECT_EQ(view.payText, "Pay \u20ac7.50");
}

TEST(CatalogPurchaseView, PopularAndServerBadges) {
    data::ProductBadge accent{"best", "accent", {{"en", "Best"}}};
    data::ProductBadge plain{"new", std::nullopt, {{"en", "New"}}};
    // Has only a German text, while the block's texts are English. Such a badge is dropped; it is
    // not shown in the other language.
    data::ProductBadge german{"de", "accent", {{"de", "Neu"}}};
    struct Case {
        const char* name;
        std::optional<std::int64_t> devices;
        // Absent and empty differ. Without a list, five devices make the card popular; an empty
        // list from the server switches that off and shows nothing in its place.
        std::optional<std::vector<data::ProductBadge>> badges;
        bool popular;
        std::vector<CatalogBadge> shownBadges;
    };
    // The flag of a shown badge says whether its style is "accent", so a badge without a style
    // gives false. The shown badges keep the server's order, with the untranslated one left out
    // between them.
    const Case cases[] = {
        {"five devices without badges", 5, std::nullopt, true, {}},
        {"other devices", 3, std::nullopt, false, {}},
        {"empty badges", 5, std::vector<data::ProductBadge>{}, false, {}},
        {"server badges, one without an English text",
         5,
         std::vector<data::ProductBadge>{accent, german, plain},
         false,
         {{"Best", true}, {"New", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = monthly("a", c.devices, 5);
        p.badges = c.badges;
        const auto view = viewOf(inputsOf({p}));
        const auto& card = cardOf(view, "a");
        EXPECT_EQ(card.popular, c.popular);
        EXPECT_EQ(card.badges, c.shownBadges);
    }
}

// The notice needs both a coupon and a personal price. Its percentage is the personal one, else
// the coupon's, and a sale percentage above 0 suppresses both. With coupon 15 and personal 20 the
// text is "Yours -20%"; a sale of 30 leaves just "Yours", a sale of 0 changes nothing.
TEST(CatalogPurchaseView, PersonalNotice) {
    const auto date = *data::parseInternetDateTime("2026-03-05T12:00:00Z");
    struct Case {
        const char* name;
        std::optional<double> couponPercent;
        std::optional<double> personalPercent;
        // The sale percentage of the display that carries the personal price.
        std::optional<double> salePercent;
        bool dated;
        bool withPersonal;
        std::string expectedStart;
    };
    const Case cases[] = {
        {"no personal price, no notice", 15, std::nullopt, std::nullopt, false, false, ""},
        {"the personal percentage", 15, 20, std::nullopt, false, true, "Yours -20%"},
        {"else the coupon's", 15, std::nullopt, std::nullopt, false, true, "Yours -15%"},
        {"a sale of its own hides both", 15, 20, 30, false, true, "Yours"},
        {"a sale of 0 is none", 15, 20, 0, false, true, "Yours -20%"},
        {"no percentage known", std::nullopt, std::nullopt, std::nullopt, false, true, "Yours"},
        {"with its date", std::nullopt, 12.5, std::nullopt, true, true, "Yours -12.5% until"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The full amount of 12 is present in every case, so a reduced price by itself does not
        // hide the percentages. Only salePercent does.
        auto display = shown(10, 12, c.salePercent);
        if (c.withPersonal) {
            // The personal price carries no end of its own, so the date in the last case can come
            // only from the coupon.
            display.personal = data::PriceDisplay::PersonalPrice{8, c.personalPercent,
                                                                 std::optional<data::Instant>()};
        }
        auto in = inputsOf({product("a", 5, {paid("a1", 1, "month", {eur(10, display)})})});
        in.coupon = data::PersonalCoupon{"CODE", c.couponPercent,
                                         c.dated ? std::optional(date) : std::nullopt};
        const auto notice = viewOf(in).personalNotice;
        if (c.expectedStart.empty()) {
            EXPECT_EQ(notice, "");
        } else if (c.dated) {
            // Only the part up to the word "until" is compared. The wording of the date is covered
            // by the DiscountDates test.
            EXPECT_TRUE(notice.starts_with(c.expectedStart)) << notice;
        } else {
            EXPECT_EQ(notice, c.expectedStart);
        }
        // Without the coupon there is no personal notice at all.
        in.coupon.reset();
        EXPECT_EQ(viewOf(in).personalNotice, "");
    }
}

TEST(CatalogPurchaseView, SaleNotice) {
    const auto early = *data::parseInternetDateTime("2026-03-05T12:00:00Z");
    const auto late = *data::parseInternetDateTime("2026-04-05T12:00:00Z");
    // Builds a real reduction, 10 instead of 12. The cases that must give no notice each change
    // one thing on top of it.
    auto sale = [](std::optional<data::Instant> end, std::optional<std::string> kind) {
        auto display = shown(10, 12);
        display.discountEndsAt = end;
        display.discountKind = std::move(kind);
        return display;
    };
    // Has an end date and a reduction like a normal sale, so the personal price is the sole reason
    // for the empty notice.
    auto personal = sale(early, std::nullopt);
    personal.personal = data::PriceDisplay::PersonalPrice{8, std::nullopt, std::nullopt};
    auto rounding = sale(early, std::nullopt);
    // Replaces the full amount of 12. The difference of 0.004 is within rounding, and the end date
    // alone does not make a sale.
    rounding.fullAmount = 10.004;
    struct Case {
        const char* name;
        std::vector<data::PriceDisplay> displays;
        std::string expected;
    };
    // The later end stands on the first product, so taking the first date found would fail. The
    // earlier one is a friend's discount, which shows that an end date goes before the friend
    // text; "Friend" appears only without a date.
    const Case cases[] = {
        {"the earliest end",
         {sale(late, std::nullopt), sale(early, "friend")},
         "Sale ends\u00A0Mar\u00A05,\u00A02026"},
        {"a friend's discount without end", {sale(std::nullopt, "friend")}, "Friend"},
        {"a personal price is no sale", {personal}, ""},
        {"rounding is no sale", {rounding}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<data::Product> products;
        for (std::size_t i = 0; i < c.displays.size(); ++i) {
            const std::string id = "p" + std::to_string(i);
            // Each display gets its own product, all with the same one-month period, so every one
            // of them is on show when the notice is formed.
            products.push_back(product(id, 5, {paid(id, 1, "month", {eur(10, c.displays[i])})}));
        }
        EXPECT_EQ(viewOf(inputsOf(products)).saleNotice, c.expected);
    }
}

// A missing consent and a running purchase both disable the button, but only the missing consent
// dims it to 0.6 and gives a hint. While busy it stays at full opacity and shows progress.
TEST(CatalogPurchaseView, ConsentAndBusyButton) {
    struct Case {
        const char* name;
        bool consentOn, startNow, busy, flowBusy;
        bool enabled;
        double opacity;
        std::string hint;
        bool sent;
    };
    const Case cases[] = {
        {"no switch", false, false, false, false, true, 1.0, "", false},
        {"no switch sends no consent", false, true, false, false, true, 1.0, "", false},
        {"waiting for consent", true, false, false, false, false, 0.6, "Consent first", false},
        {"consent given", true, true, false, false, true, 1.0, "", true},
        {"own purchase runs", false, false, true, false, false, 1.0, "", false},
        {"the flow is busy", false, false, false, true, false, 1.0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = inputsOf({monthly("a", 5, 5)});
        in.consentOn = c.consentOn;
        in.startNow = c.startNow;
        in.busy = c.busy;
        in.flowBusy = c.flowBusy;
        const auto view = viewOf(in);
        EXPECT_EQ(view.showsConsent, c.consentOn);
        EXPECT_EQ(view.payEnabled, c.enabled);
        EXPECT_EQ(view.payOpacity, c.opacity);
        EXPECT_EQ(view.payHint, c.hint);
        // Consent is sent only when the switch is shown and turned on. A startNow left over
        // without the switch must not be reported as consent.
        EXPECT_EQ(view.consentSent, c.sent);
        EXPECT_EQ(view.showsProgress, c.busy || c.flowBusy);
        // Only the block's own purchase holds the trial back.
        EXPECT_EQ(view.trialEnabled, !c.busy);
    }
}

TEST(CatalogPurchaseView, TrialAllowance) {
    data::FreeRule rule;
    rule.trafficLimitMb = 500;
    rule.termDays = 7;
    auto trial = product("trial", 1, {freePlan()});
    trial.freeRule = rule;
    // The trial product stands second; the change to products[1] below depends on that order.
    auto in = inputsOf({monthly("a", 5, 5), trial});
    in.showsTrial = true;
    auto view = viewOf(in);
    ASSERT_TRUE(view.trial);
    EXPECT_EQ(view.trial->productId, "trial");
    // Only the difference from the plain text is checked, because the traffic limit replaces
    // "Free" with a text that this test does not pin down.
    EXPECT_NE(view.trial->freeLine, "Free");
    EXPECT_EQ(view.trial->freeCaption, "7 days");
    // Without a term the caption falls back from "7 days" to the general "a day", while the
    // traffic limit stays set.
    in.products[1].freeRule->termDays.reset();
    EXPECT_EQ(viewOf(in).trial->freeCaption, "a day");
}

}  // namespace
}  // namespace nimbra::app
