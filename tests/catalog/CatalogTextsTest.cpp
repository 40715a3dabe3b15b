// The catalogue's shared texts and rules: period texts and lengths, the default period, the
// percentage text, which price a card shows, and the discount dates.

#include <gtest/gtest.h>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/UI/CatalogTexts.hpp"

namespace nimbra::app {
namespace {

// The templates are the same English ones for every code, so passing "de" changes only how numbers
// and dates are written. The sale text has words after its placeholder, which lets a test see
// which spaces are changed and which stay.
data::TableLocalization catalogTexts(std::string code = "en") {
    return data::TableLocalization(std::move(code),
                                   {
                                       {"period_days_short", "%d d"},
                                       {"period_weeks_short", "%d wk"},
                                       {"period_months_short", "%d mo"},
                                       {"period_years_short", "%d yr"},
                                       {"period_days_full", "%d days"},
                                       {"period_weeks_full", "%d weeks"},
                                       {"period_months_full", "%d months"},
                                       {"period_years_full", "%d years"},
                                       {"plan_per_month_amount", "%@ a month"},
                                       {"personal_until", "until %@"},
                                       {"sale_until", "Offer ends %@ at midnight"},
                                   },
                                   {});
}

// Type, period and unit are optional so that a case can leave out any of them, as plans without a
// period or unit do below.
data::Plan catalogPlan(std::optional<std::string> type, std::optional<std::int64_t> period,
                       std::optional<std::string> unit, std::vector<data::Price> prices = {}) {
    data::Plan plan;
    plan.id = "plan";
    plan.type = std::move(type);
    plan.billingPeriod = period;
    plan.billingUnit = std::move(unit);
    plan.prices = std::move(prices);
    return plan;
}

data::Product catalogProduct(std::string id, std::vector<data::Plan> plans) {
    data::Product product;
    product.id = std::move(id);
    product.plans = std::move(plans);
    return product;
}

TEST(CatalogTexts, PeriodTextsAndLengths) {
    const auto texts = catalogTexts();
    struct Case {
        std::int64_t period;
        std::string unit;
        std::string label;
        std::string full;
        std::int64_t days;
    };
    // Months count as 30 days and years as 365, so 12 months make 360 and sort before one year.
    // The table has a single form per unit, hence "1 months". A fortnight is not recognised: 2 of
    // them give 2 × 30 = 60 days, not 28.
    const Case cases[] = {
        {3, "day", "3 d", "3 days", 3},
        {2, "week", "2 wk", "2 weeks", 14},
        {1, "month", "1 mo", "1 months", 30},
        {12, "month", "12 mo", "12 months", 360},
        {1, "year", "1 yr", "1 years", 365},
        // Any other unit, also a known one in other case, is written as it came, 30 days a count.
        {2, "fortnight", "2 fortnight", "2 fortnight", 60},
        {1, "Month", "1 Month", "1 Month", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + " " + c.unit);
        const CatalogPeriodOption option{c.period, c.unit};
        EXPECT_EQ(option.label(texts), c.label);
        EXPECT_EQ(periodFullLabel(c.period, c.unit, texts), c.full);
        EXPECT_EQ(option.days(), c.days);
    }
}

TEST(CatalogTexts, DefaultPeriod) {
    using Options = std::vector<CatalogPeriodOption>;
    struct Case {
        const char* name;
        Options options;
        std::optional<CatalogPeriodOption> expected;
    };
    // The unit is compared with its case, so {1, "Month"} is not the default month and the list's
    // first option, one year, is taken instead. An empty list gives no default.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"one month wherever it stands", {{30, "day"}, {3, "month"}, {1, "month"}}, {{1, "month"}}},
        {"else the first", {{30, "day"}, {3, "month"}}, {{30, "day"}}},
        {"one of another unit is not a month", {{1, "year"}, {1, "Month"}}, {{1, "year"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaultCatalogPeriod(c.options), c.expected);
    }
}

TEST(CatalogTexts, PeriodOptionsFromTheCatalogue) {
    // Product a contributes 12 months and 30 days; its other three plans are free or lack a period
    // or a unit. Product b adds one month and two fortnights, and its 12 months are a duplicate.
    // By length this is 30, 30, 60 and 360 days.
    const std::vector<data::Product> products = {
        catalogProduct(
            "a", {catalogPlan(std::nullopt, 12, "month"), catalogPlan("paid", 30, "day"),
                  catalogPlan("free", 1, "week"), catalogPlan(std::nullopt, std::nullopt, "day"),
                  catalogPlan(std::nullopt, 2, std::nullopt)}),
        catalogProduct(
            "b", {catalogPlan(std::nullopt, 1, "month"), catalogPlan(std::nullopt, 12, "month"),
                  catalogPlan(std::nullopt, 2, "fortnight")}),
    };
    // Free plans and plans without a period give none; equal lengths keep the order first met.
    EXPECT_EQ(catalogPeriodOptions(products),
              (std::vector<CatalogPeriodOption>{
                  {30, "day"}, {1, "month"}, {2, "fortnight"}, {12, "month"}}));
    // The filter applies before the options are gathered, so the 30 days that only a offers
    // disappear, while the 12 months remain because b has them too.
    EXPECT_EQ(catalogPeriodOptions(products, [](const auto& p) { return p.id == "b"; }),
              (std::vector<CatalogPeriodOption>{{1, "month"}, {2, "fortnight"}, {12, "month"}}));
}

TEST(CatalogTexts, PercentText) {
    struct Case {
        double value;
        const char* language;
        std::string expected;
    };
    // At most one decimal is kept, and a tie goes to the even digit: 12.25 becomes 12.2, 12.35
    // becomes 12.4, and 0.05 becomes 0 without a trailing decimal. Thousands are not grouped, and
    // an unknown language still gives a usable number.
    const Case cases[] = {
        {25, "en", "25"},         {12.5, "en", "12.5"},   {12.5, "de", "12,5"},
        {12.25, "en", "12.2"},    {12.35, "en", "12.4"},  {0.05, "en", "0"},
        {1234.5, "en", "1234.5"}, {7, "zz-unknown", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " " + c.language);
        EXPECT_EQ(percentText(c.value, c.language), c.expected);
    }
}

TEST(CatalogTexts, PlanPriceAndShownAmount) {
    data::Price eur{"EUR", 10, std::nullopt};
    data::Price rub{"RUB", 900, std::nullopt};
    // RUB stands first on purpose of the checks below: finding EUR then proves a search by
    // currency, and asking for USD shows the fallback to the first price.
    const auto plan = catalogPlan(std::nullopt, 1, "month", {rub, eur});
    EXPECT_EQ(catalogPriceOf(plan, "EUR")->currency, "EUR");
    // No price in the currency: the first, in its own currency.
    EXPECT_EQ(catalogPriceOf(plan, "USD")->currency, "RUB");
    // A plan without prices gives a null pointer, so callers must test the result before reading
    // it.
    EXPECT_EQ(catalogPriceOf(catalogPlan(std::nullopt, 1, "month"), "EUR"), nullptr);

    // Two near misses stand before the match: a free plan of the right period, and a paid one
    // whose unit differs in case.
    const auto product = catalogProduct(
        "p", {catalogPlan("free", 1, "month"), catalogPlan(std::nullopt, 1, "Month"), plan});
    // Compares addresses, so the result must be the element inside the product and not a copy. It
    // stays valid only as long as the product's plans do.
    EXPECT_EQ(catalogPlanFor(product, CatalogPeriodOption{1, "month"}), &product.plans[2]);
    EXPECT_EQ(catalogPlanFor(product, std::nullopt), nullptr);
    EXPECT_EQ(catalogPlanFor(product, CatalogPeriodOption{3, "month"}), nullptr);

    data::PriceDisplay display;
    display.amount = 8;
    data::Price shown{"EUR", 10, display};
    // The three checks show the precedence: the plain amount 10 without a display, then the
    // display's 8, then the personal 6 over both.
    EXPECT_EQ(shownAmount(eur), 10);
    EXPECT_EQ(shownAmount(shown), 8);
    shown.display->personal = data::PriceDisplay::PersonalPrice{6, std::nullopt, std::nullopt};
    EXPECT_EQ(shownAmount(shown), 6);
}

TEST(CatalogTexts, ReducedOnlyBeyondRounding) {
    struct Case {
        double amount;
        std::optional<double> full;
        bool reduced;
    };
    // The full amount must exceed the price by more than 0.004. A difference of exactly 0.004 is
    // still rounding, 0.0041 is a reduction, and a full amount below the price is none. The limit
    // is absolute, so it holds for a price of 0 as well.
    const Case cases[] = {
        {10, std::nullopt, false}, {10, 10.004, false}, {10, 10.0041, true}, {10, 9, false},
        {0, 0.005, true},
    };
    for (const auto& c : cases) {
        // The -1 only marks a missing full amount in the trace; the check itself gets the
        // optional.
        SCOPED_TRACE(std::to_string(c.amount) + " " + std::to_string(c.full.value_or(-1)));
        EXPECT_EQ(isReducedPrice(c.amount, c.full), c.reduced);
    }
}

TEST(CatalogTexts, PerMonthText) {
    const auto texts = catalogTexts();
    EXPECT_EQ(perMonthText(12, 3, "EUR", texts), "\u2248\u20ac4 a month");
    // 100 / 3 is cut to two decimals, while the even result 12 / 3 above is written without any.
    EXPECT_EQ(perMonthText(100, 3, "USD", texts), "\u2248$33.33 a month");
}

TEST(CatalogTexts, DiscountDates) {
    // Noon UTC: the same day in every time zone the tests run in.
    const auto noon = *data::parseInternetDateTime("2026-03-05T12:00:00Z");
    const auto texts = catalogTexts();
    const std::string sale = saleUntilText(noon, texts);
    // The date is glued to the word before it; the template's other spaces stay.
    EXPECT_EQ(sale, "Offer ends\u00A0Mar\u00A05,\u00A02026 at midnight");
    // The date follows the language code, while the words still come from the English template.
    EXPECT_EQ(saleUntilText(noon, catalogTexts("de")), "Offer ends\u00A005.03.2026 at midnight");

    const std::string until = discountUntilText(noon, texts);
    EXPECT_TRUE(until.starts_with("until\u00A0Mar\u00A05,\u00A02026")) << until;
    // Unlike the sale text, this one may hold no ordinary space at all, so the whole phrase stays
    // on one line. What follows the date is not compared.
    EXPECT_EQ(until.find(' '), std::string::npos) << until;
}

}  // namespace
}  // namespace nimbra::app
