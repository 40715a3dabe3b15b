#pragma once

// The small rules every billing screen and the billing flow share: promo-code text, the terms of
// the start-now consent, the stores' subscription pages, a site's billing currency and top-up
// presets, the discount line of a price preview and the text of a tax rate. No state, no side
// effects.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Models/Preview.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::billing {

namespace CouponText {
// Every white-space character removed wherever it stands (a character whose first code point is
// white space goes whole, marks and all), the rest upper-cased: " ab 12\n" gives "AB12".
std::string normalized(std::string_view code);
}  // namespace CouponText

namespace StartNowTerms {
// The account site's path prefix for an interface language; none for English and every
// language the site has no pages in. Codes compare exactly.
std::optional<std::string> sitePrefix(std::string_view language);
// The terms section the start-now consent refers to on the site at `base` (one trailing "/"
// dropped), in the language's pages; none unless it parses as https with a host.
std::optional<std::string> url(std::string_view base, std::string_view appLanguage);
}  // namespace StartNowTerms

namespace AppStoreSubscriptions {
// The App Store's subscription-management page.
const std::string& url();
}  // namespace AppStoreSubscriptions

namespace GooglePlaySubscriptions {
inline constexpr std::string_view androidPackage = "com.nimbra.vpn";
// Google Play's subscription page, for the product when there is one (not empty).
std::string url(const std::optional<std::string>& productId);
}  // namespace GooglePlaySubscriptions

namespace SiteBilling {
// The site's billing currency: the same rule as Constants::siteCurrency, which it asks.
std::string currency(std::string_view siteId);
// The preset top-up amounts for a currency, in the order they are offered.
std::array<double, 4> topupPresets(std::string_view currency);
}  // namespace SiteBilling

// The discount line of a price preview; only for a discount above 0.009.
struct PurchaseDiscount {
    double amount = 0;
    std::string label;

    // Absent when the preview carries no discount. The label is in the interface language.
    static std::optional<PurchaseDiscount> from(const data::TaxPreview& preview,
                                                const data::LocalizationProvider& texts);
    bool operator==(const PurchaseDiscount&) const = default;
};

// A tax rate as a percent text. A rate of 1 or less is a fraction, a larger one a percentage
// already; the percentage is rounded to one decimal first, then written without decimals when
// whole ("7%", "20%", "7.5%").
std::string fmtTaxRate(double rate);

// A number in the interface language with at most one decimal, without a percent sign.
std::string percentText(double value, std::string_view language);

}  // namespace nimbra::billing
