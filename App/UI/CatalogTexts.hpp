#pragma once

// The plan catalogue's small texts and rules that the plan screens and the billing sheets share:
// the billing periods on offer and their texts, the percentage text, which price a card shows,
// and the discount dates. No state, no side effects.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Formats/InternetDateTime.hpp"
#include "App/Data/Models/Catalog.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::app {

// One billing period on offer: a plan's count and unit as the server sends them.
struct CatalogPeriodOption {
    std::int64_t period = 0;
    // "day", "week", "month", "year"; any other text is kept as it came.
    std::string unit;

    // The short period text ("3 mo"); an unknown unit reads "<count> <unit>".
    std::string label(const data::LocalizationProvider& texts) const;
    // Its length in days: a month counts 30, a year 365, an unknown unit 30 per count.
    std::int64_t days() const;

    bool operator==(const CatalogPeriodOption&) const = default;
};

// The full period text ("3 months"); an unknown unit reads "<count> <unit>".
std::string periodFullLabel(std::int64_t count, std::string_view unit,
                            const data::LocalizationProvider& texts);

// A number as a percentage is written in the language, without the sign: at most one decimal
// (half to even), no grouping. The callers' own texts carry the sign.
std::string percentText(double value, std::string_view language);

// One month when it is on offer, else the first option; none for no options.
std::optional<CatalogPeriodOption> defaultCatalogPeriod(
    const std::vector<CatalogPeriodOption>& options);

// ---- catalogue rules ----

// Differences up to this much are rounding, not a reduced price.
inline constexpr double catalogReducedAbove = 0.004;

// Only a `type` of exactly "free" makes a plan free; a plan without one is paid.
bool isFreePlan(const data::Plan& plan);
// A full amount (none: 0) that exceeds the amount by more than rounding.
bool isReducedPrice(double amount, std::optional<double> fullAmount);

// The periods of the paid plans of the products `keep` accepts (all without it), each once, in
// the catalogue's order and then by length, shortest first (equal lengths keep that order).
std::vector<CatalogPeriodOption> catalogPeriodOptions(
    const std::vector<data::Product>& products,
    const std::function<bool(const data::Product&)>& keep = {});

// The product's first paid plan for exactly that period; none for no period.
const data::Plan* catalogPlanFor(const data::Product& product,
                                 const std::optional<CatalogPeriodOption>& period);
// The plan's first price in `currency`, else its first price; none without prices.
const data::Price* catalogPriceOf(const data::Plan& plan, std::string_view currency);
// What a catalogue card shows of a price: the personal price, else the displayed amount, else
// the plain price.
double shownAmount(const data::Price& price);

// "≈" and the per-month text of `amount` spread over `months`, in the price's currency.
std::string perMonthText(double amount, std::int64_t months, std::string_view currency,
                         const data::LocalizationProvider& texts);

// ---- discount dates ----

// "personal_until" with the moment as the language's medium date and short time, local time,
// every space a no-break space.
std::string discountUntilText(const data::Instant& when, const data::LocalizationProvider& texts);
// "sale_until" with the day as the language's medium date, local time; the date never starts a
// line of its own.
std::string saleUntilText(const data::Instant& end, const data::LocalizationProvider& texts);

}  // namespace nimbra::app
