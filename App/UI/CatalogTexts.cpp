/*
 * Turns catalogue products, plans and prices into billing period choices, the plan and price to
 * show, and localized texts. catalogPeriodOptions gathers the choices, defaultCatalogPeriod picks
 * among them, catalogPlanFor finds the matching plan in a product, and catalogPriceOf with
 * shownAmount gives its amount. Those two lookups return pointers into the caller's product or
 * plan, which must stay alive and unchanged while they are used. Wording comes from the
 * localization provider; ICU writes the dates and percentages.
 */
#include "App/UI/CatalogTexts.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"

namespace nimbra::app {

namespace {

constexpr std::string_view catalogNoBreakSpace = "\u00A0";

icu::Locale catalogLocale(std::string_view language) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(std::string(language), status);
    // A tag ICU can't read falls back to the root locale, so formatting still goes on.
    if (U_FAILURE(status)) return icu::Locale::getRoot();
    return locale;
}

std::string catalogUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` matches at every position, so the loop below would not advance through the
    // original text.
    if (from.empty()) return text;
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The moment in the language's date style (and time style unless kNone), local time.
std::string catalogDate(const data::Instant& when, icu::DateFormat::EStyle time,
                        std::string_view language) {
    const icu::Locale locale = catalogLocale(language);
    std::unique_ptr<icu::DateFormat> format(
        time == icu::DateFormat::kNone
            ? icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale)
            : icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, time, locale));
    // ICU's factories return null when they can't build a format; the date is then empty.
    if (!format) return {};
    // UDate counts milliseconds, so the instant is brought to that unit first.
    const auto millis = std::chrono::time_point_cast<std::chrono::milliseconds>(when);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis.time_since_epoch().count()), text);
    // Only the plain space is replaced; other space characters ICU may put in the pattern stay as
    // they are.
    return replacedAll(catalogUtf8(text), " ", catalogNoBreakSpace);
}

std::string filledCatalogText(const data::LocalizationProvider& texts, std::string_view key,
                              std::string argument) {
    return data::formatLocalized(texts.string(key), texts.fallbackString(key),
                                 {std::move(argument)});
}

std::string periodText(std::int64_t count, std::string_view unit,
                       const data::LocalizationProvider& texts, bool full) {
    std::string_view key;
    if (unit == "day") key = full ? "period_days_full" : "period_days_short";
    if (unit == "week") key = full ? "period_weeks_full" : "period_weeks_short";
    if (unit == "month") key = full ? "period_months_full" : "period_months_short";
    if (unit == "year") key = full ? "period_years_full" : "period_years_short";
    // The key stays empty for a unit not listed above: 2 and "quarter" read "2 quarter".
    if (key.empty()) return std::to_string(count) + " " + std::string(unit);
    return texts.plural(key, count);
}

}  // namespace

std::string CatalogPeriodOption::label(const data::LocalizationProvider& texts) const {
    return periodText(period, unit, texts, false);
}

std::int64_t CatalogPeriodOption::days() const {
    // Months and unknown units keep this default. 12 months therefore count 360 days and sort
    // before 1 year with 365.
    std::int64_t perUnit = 30;
    if (unit == "day") perUnit = 1;
    if (unit == "week") perUnit = 7;
    if (unit == "year") perUnit = 365;
    return period * perUnit;
}

std::string periodFullLabel(std::int64_t count, std::string_view unit,
                            const data::LocalizationProvider& texts) {
    return periodText(count, unit, texts, true);
}

std::string percentText(double value, std::string_view language) {
    UErrorCode status = U_ZERO_ERROR;
    // 12.25 becomes 12.2 with the language's decimal separator, and 20 stays 20 without a decimal.
    // An error in either ICU call stays in `status`, so one check after the chain is enough.
    const icu::UnicodeString text =
        icu::number::NumberFormatter::withLocale(catalogLocale(language))
            .precision(icu::number::Precision::minMaxFraction(0, 1))
            .roundingMode(UNUM_ROUND_HALFEVEN)
            .grouping(UNUM_GROUPING_OFF)
            .formatDouble(value, status)
            .toString(status);
    if (U_FAILURE(status) || text.isEmpty()) {
        // Truncated toward zero, as far as a whole number can hold it.
        if (!std::isfinite(value)) return {};
        // 12.9 gives "12" here.
        return std::to_string(static_cast<long long>(std::trunc(value)));
    }
    return catalogUtf8(text);
}

std::optional<CatalogPeriodOption> defaultCatalogPeriod(
    const std::vector<CatalogPeriodOption>& options) {
    for (const auto& option : options) {
        // With 1 week, 1 month and 1 year on offer this picks 1 month. With 3 months and 1 year it
        // falls to the front, which is the shortest when the list comes from catalogPeriodOptions.
        if (option.period == 1 && option.unit == "month") return option;
    }
    if (options.empty()) return std::nullopt;
    return options.front();
}

bool isFreePlan(const data::Plan& plan) {
    return plan.type == "free";
}

bool isReducedPrice(double amount, std::optional<double> fullAmount) {
    // 10.00 against 9.99 is reduced, while 9.992 against 9.99 differs by only 0.002 and is not.
    return fullAmount.value_or(0) > amount + catalogReducedAbove;
}

std::vector<CatalogPeriodOption> catalogPeriodOptions(
    const std::vector<data::Product>& products,
    const std::function<bool(const data::Product&)>& keep) {
    std::vector<CatalogPeriodOption> options;
    for (const auto& product : products) {
        if (keep && !keep(product)) continue;
        for (const auto& plan : product.plans) {
            // A plan lacking the count or the unit has no period to offer.
            if (isFreePlan(plan) || !plan.billingPeriod || !plan.billingUnit) continue;
            CatalogPeriodOption option{*plan.billingPeriod, *plan.billingUnit};
            // Options are compared by count and unit, not by length, so 12 months and 1 year both
            // stay.
            if (std::find(options.begin(), options.end(), option) == options.end()) {
                options.push_back(std::move(option));
            }
        }
    }
    // The sort must be stable: 30 days and 1 month are equally long and keep their catalogue
    // order.
    std::stable_sort(options.begin(), options.end(),
                     [](const auto& a, const auto& b) { return a.days() < b.days(); });
    return options;
}

const data::Plan* catalogPlanFor(const data::Product& product,
                                 const std::optional<CatalogPeriodOption>& period) {
    if (!period) return nullptr;
    for (const auto& plan : product.plans) {
        // A missing period or unit never equals a value, so such plans are passed over. The match
        // is literal: 12 months does not find a 1 year plan.
        if (!isFreePlan(plan) && plan.billingPeriod == period->period &&
            plan.billingUnit == period->unit) {
            return &plan;
        }
    }
    return nullptr;
}

const data::Price* catalogPriceOf(const data::Plan& plan, std::string_view currency) {
    for (const auto& price : plan.prices) {
        if (price.currency == currency) return &price;
    }
    // The fallback may be in another currency, so the amount belongs with the returned price's own
    // currency, not the one asked for.
    return plan.prices.empty() ? nullptr : &plan.prices.front();
}

double shownAmount(const data::Price& price) {
    if (!price.display) return price.price;
    // The personal amount goes before the general displayed one, and the plain price is used only
    // without any display data.
    if (price.display->personal) return price.display->personal->amount;
    return price.display->amount;
}

std::string perMonthText(double amount, std::int64_t months, std::string_view currency,
                         const data::LocalizationProvider& texts) {
    // 29.97 over 3 months is passed on as 9.99. `months` must not be zero.
    return "\u2248" + filledCatalogText(texts, "plan_per_month_amount",
                                        data::money(amount / double(months), currency));
}

std::string discountUntilText(const data::Instant& when, const data::LocalizationProvider& texts) {
    const std::string date = catalogDate(when, icu::DateFormat::kShort, texts.code());
    // The date already has its no-break spaces; this pass covers those of the sentence around it.
    return replacedAll(filledCatalogText(texts, "personal_until", date), " ", catalogNoBreakSpace);
}

std::string saleUntilText(const data::Instant& end, const data::LocalizationProvider& texts) {
    const std::string date = catalogDate(end, icu::DateFormat::kNone, texts.code());
    // Only the space right before the date is replaced, so the rest of the sentence can still
    // wrap. A translation without a space there stays unchanged.
    return replacedAll(filledCatalogText(texts, "sale_until", date), " " + date,
                       std::string(catalogNoBreakSpace) + date);
}

}  // namespace nimbra::app
