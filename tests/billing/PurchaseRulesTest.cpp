// The billing rules: which store a code names, promo-code text, the terms address, the store
// pages, presets, discount lines and tax-rate texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/StoreKind.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"

namespace nimbra::billing {
namespace {

using data::StoreKind;

// The prefix "managed_by_" is matched with its case, so "Managed_by_app_store" names no store.
// What follows the prefix must match a known store exactly: one trailing space is enough to turn
// "managed_by_app_store" into the kind other.
TEST(PurchaseRules, StoreKindFromErrorCode) {
    const struct {
        const char* code;
        // Empty means the code does not speak of a store at all, while other means it has the
        // prefix but names neither known store, as the bare "managed_by_" does.
        std::optional<StoreKind> kind;
    } cases[] = {
        {"managed_by_app_store", StoreKind::appStore},
        {"managed_by_google_play", StoreKind::googlePlay},
        {"managed_by_", StoreKind::other},
        {"managed_by_app_store ", StoreKind::other},
        {"Managed_by_app_store", std::nullopt},
        {"insufficient_balance", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT lets the loop go on after a mismatch, so the streamed code tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(data::storeKindFromErrorCode(c.code), c.kind) << c.code;
}

// White space goes from inside the code as well as from its ends, and covers Unicode spaces such
// as U+00A0 and U+2003. Upper-casing is the full Unicode one: a sharp s becomes "SS", so the
// result can have more letters than the input.
TEST(PurchaseRules, CouponTextDropsEveryWhiteSpaceAndUpperCases) {
    const struct {
        const char* typed;
        const char* normalized;
    } cases[] = {
        {" summer 20 ", "SUMMER20"},
        {"ab 12\n", "AB12"},
        {"a\tb\u00a0c\u2003d", "ABCD"},
        {"stra\u00dfe", "STRASSE"},
        // A space carrying a combining mark is one white-space character: it goes whole.
        {"x \u0301y", "XY"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CouponText::normalized(c.typed), c.normalized) << c.typed;
}

TEST(PurchaseRules, StartNowTermsAddress) {
    using Url = std::optional<std::string>;
    const struct {
        const char* base;
        const char* language;
        Url url;
    } cases[] = {
        {"https://site.example", "en", "https://site.example/terms#section-4"},
        {"https://site.example/", "pt-BR", "https://site.example/pt_BR/terms#section-4"},
        {"https://site.example", "pt", "https://site.example/pt/terms#section-4"},
        {"https://site.example", "zh-Hant", "https://site.example/zh_TW/terms#section-4"},
        {"https://site.example", "nb", "https://site.example/no/terms#section-4"},
        {"https://site.example", "de", "https://site.example/de/terms#section-4"},
        {"https://site.example", "pt-pt", "https://site.example/terms#section-4"},
        {"https://site.example//", "en", "https://site.example//terms#section-4"},
        {"http://site.example", "en", std::nullopt},
        {"HTTPS://site.example", "en", std::nullopt},
        {"https:", "en", std::nullopt},
        {"site.example", "en", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StartNowTerms::url(c.base, c.language), c.url) << c.base << " " << c.language;
    }
}

TEST(PurchaseRules, StorePages) {
    EXPECT_EQ(GooglePlaySubscriptions::url(std::nullopt),
              "https://play.google.com/store/account/subscriptions");
    // An empty product id counts as a missing one: the general list opens, without an empty sku
    // parameter.
    EXPECT_EQ(GooglePlaySubscriptions::url(""),
              "https://play.google.com/store/account/subscriptions");
    // The id is percent-encoded; a bare "&" would end the sku at "family plan" and start another
    // parameter named "x".
    EXPECT_EQ(GooglePlaySubscriptions::url("family plan&x"),
              "https://play.google.com/store/account/subscriptions?sku=family%20plan%26x&package="
              "com.nimbra.vpn");
    EXPECT_EQ(AppStoreSubscriptions::url(), "https://apps.apple.com/account/subscriptions");
}

TEST(PurchaseRules, SiteCurrencyAndPresets) {
    EXPECT_EQ(SiteBilling::currency("ru"), "RUB");
    EXPECT_EQ(SiteBilling::currency("eu"), "EUR");
    // An unknown site falls back to EUR.
    EXPECT_EQ(SiteBilling::currency("no-such-site"), "EUR");
    EXPECT_EQ(SiteBilling::topupPresets("RUB"), (std::array<double, 4>{300, 500, 1000, 2000}));
    // The currency code is compared with its case, so "rub" gets the default amounts, not those of
    // RUB.
    EXPECT_EQ(SiteBilling::topupPresets("rub"), (std::array<double, 4>{5, 10, 25, 50}));
}

// A line needs a discount of at least a cent: 0.01 has one, 0.009 does not. NaN must be covered
// too, since it fails every ordered comparison and would slip past a check that only turns small
// values away.
TEST(PurchaseRules, DiscountLine) {
    // In the badge text "%@" takes the number and "%%" gives one percent sign, so 15 reads "−15%".
    const data::TableLocalization texts("en",
                                        {{"discount_sale", "Sale"},
                                         {"discount_badge", "−%@%%"},
                                         {"discount_friend", "Friend's discount"},
                                         {"discount_coupon", "Promo code"},
                                         {"discount_coupon_code", "Promo code %@"}},
                                        {});
    const auto preview = [](double discount, std::optional<std::string> applied,
                            std::optional<std::string> code = std::nullopt,
                            std::optional<double> percent = std::nullopt) {
        data::TaxPreview p;
        p.discount = discount;
        p.applied = std::move(applied);
        // The code shows only when the applied discount is "coupon", trimmed of its outer spaces;
        // with "friend" or nothing applied the label leaves it out.
        p.couponCode = std::move(code);
        // The percentage is rounded to one decimal and a whole one has none: 12.26 reads 12.3,
        // 15.0 reads 15.
        p.discountPercent = percent;
        return p;
    };
    const struct {
        data::TaxPreview preview;
        std::optional<PurchaseDiscount> line;
    } cases[] = {
        {preview(0.009, "sale"), std::nullopt},
        {preview(-5, "sale"), std::nullopt},
        {preview(std::nan(""), "sale"), std::nullopt},
        {preview(0.01, "sale"), PurchaseDiscount{0.01, "Sale"}},
        {preview(2, "sale", std::nullopt, 15.0), PurchaseDiscount{2, "Sale −15%"}},
        {preview(2, "sale", std::nullopt, 12.26), PurchaseDiscount{2, "Sale −12.3%"}},
        {preview(2, "friend", "ABC"), PurchaseDiscount{2, "Friend's discount"}},
        {preview(2, "coupon", " SPRING "), PurchaseDiscount{2, "Promo code SPRING"}},
        {preview(2, std::nullopt, "<b>X</b>"), PurchaseDiscount{2, "Promo code"}},
        {preview(2, std::nullopt), PurchaseDiscount{2, "Promo code"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PurchaseDiscount::from(c.preview, texts), c.line)
            << c.preview.discount << " " << c.preview.applied.value_or("-");
    }
}

// A rate up to and including 1 is read as a fraction, a larger one as a percentage: 1 gives
// "100%", 1.5 gives "1.5%". Both forms are rounded to one decimal and lose a trailing zero, so
// 0.1296 becomes 12.96, then 13.0, then "13%".
TEST(PurchaseRules, TaxRateText) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {1, "100%"},
        {1.5, "1.5%"},
        {0, "0%"},
        {0.2, "20%"},
        {20, "20%"},
        {19, "19%"},
        {7.5, "7.5%"},
        {0.125, "12.5%"},
        // The product of the fraction is not exactly whole: rounded first, it still is.
        {0.07, "7%"},
        {0.29, "29%"},
        {0.1296, "13%"},
        {12.96, "13%"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmtTaxRate(c.rate), c.text) << c.rate;
}

}  // namespace
}  // namespace nimbra::billing
