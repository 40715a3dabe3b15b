#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QVariantMap>

#include "App/Data/Models/Preview.hpp"
#include "App/UI/Billing/PriceConfirm.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::billing {

using PriceRow = std::pair<std::string, std::string>;

// The price card every billing sheet shows: its lines, an optional credit line, the total.
struct BreakdownCard {
    std::vector<PriceRow> rows;
    std::string total;
    // Positions in `rows` drawn in the tint colour.
    std::set<int> tintRows;
    std::optional<PriceRow> credit;
    // None: the default total label.
    std::optional<std::string> totalLabel;

    // {rows: [{label, value, tinted}], credit: {label, value} or absent, total, totalLabel}, the
    // default total label filled in.
    QVariantMap toVariant(const data::LocalizationProvider& texts) const;
    bool operator==(const BreakdownCard&) const = default;
};

// An amount below this is nothing on a price card.
inline constexpr double amountFloor = 0.009;
inline bool amountCounts(double amount) {
    return amount > amountFloor;
}

// A deduction: the minus sign (U+2212) right before the money text.
std::string minusMoney(double amount, std::string_view currency);
// An invoice line: the bare description for fewer than 2, else "description ×3" (U+00D7).
std::string itemLabel(std::string_view description, long long quantity);
// A text of `key` with its one placeholder filled.
std::string filledText(const data::LocalizationProvider& texts, std::string_view key,
                       std::string argument);

// The card of a purchase's price preview: the price before discount, the discount (tinted) and
// the tax when they count; the gross as total.
BreakdownCard previewCard(const data::TaxPreview& preview, const data::LocalizationProvider& texts);
// What later renewals cost, under a sale's card; none otherwise.
std::optional<std::string> saleNote(const data::TaxPreview& preview,
                                    const std::optional<double>& fullPrice,
                                    const data::LocalizationProvider& texts);

// The confirmation sheet of a priced action: {id, title, card, note, buttonTitle, height}.
// Taller with a note or three rows and more.
int priceConfirmHeight(const PriceConfirm& confirm);
QVariantMap priceConfirmVariant(const PriceConfirm& confirm,
                                const data::LocalizationProvider& texts);

}  // namespace nimbra::billing
