#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QVariantMap>

#include "App/Data/Models/Catalog.hpp"
#include "App/UI/Billing/PriceBreakdown.hpp"
#include "App/UI/Billing/PurchaseCheckout.hpp"

namespace nimbra::billing {

// A billing period as a short text: the plural text of the unit ("day", "week", "month",
// "year"), else the period, a space and the unit.
std::string periodLabel(std::int64_t period, std::string_view unit,
                        const data::LocalizationProvider& texts);
// What is bought: the device count (else the product's name), then " · " and the period when
// the plan names both its period and unit.
std::string planLine(const data::Product& product, const data::Plan& plan,
                     const data::LocalizationProvider& texts);

// The checkout sheet's derived values.
struct CheckoutView {
    enum class Status { none, info, error, check };
    enum class PriceArea { card, loading, error };

    std::string planLine;
    std::string code;
    bool codeEnabled = false;
    // The field's outline in the error colour and its hint: a refused code.
    bool codeRejected = false;
    std::string codeHint;
    bool promoEnabled = false;
    bool promoChecking = false;
    std::string promoTitle;
    Status status = Status::none;
    std::string statusText;
    PriceArea priceArea = PriceArea::loading;
    std::optional<BreakdownCard> card;
    std::optional<std::string> note;
    bool payEnabled = false;
    bool payBusy = false;
    std::string payTitle;

    QVariantMap toVariant(const data::LocalizationProvider& texts) const;
};

CheckoutView checkoutView(const PurchaseCheckout& checkout, bool busy,
                          const data::LocalizationProvider& texts);

}  // namespace nimbra::billing
