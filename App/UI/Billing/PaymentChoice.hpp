#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QVariantMap>

#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Payment.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/PriceBreakdown.hpp"

namespace nimbra::billing {

// Everything the payment choice sheet draws from.
struct PaymentChoiceInputs {
    PaymentContext context;
    std::optional<data::InvoicePaymentMethods> methods;
    std::optional<std::string> methodsError;
    std::optional<BillingFlow::PartialPayment> partial;
    std::optional<std::string> actionError;
    bool busy = false;
    std::vector<data::Purchase> purchases;
    std::vector<data::Balance> balances;
    // The remote switch "partial_bonus".
    bool partialFeature = true;
};

// The choice sheet's derived values; the sheet computes nothing itself.
struct PaymentChoiceView {
    // One option below the balance block: a gateway method, or "invoice" for the invoice page.
    struct Option {
        std::string id;
        std::string title;
        bool operator==(const Option&) const = default;
    };
    enum class Block { loading, retry, options };

    double creditApplied = 0;
    double payAmount = 0;
    std::string amountText;
    bool sufficient = false;
    bool partialAvailable = false;
    Block block = Block::options;
    // "err_" + the action's code, under the card.
    std::optional<std::string> actionErrorText;
    // "err_" + the methods' code, over the retry button.
    std::optional<std::string> methodsErrorText;
    // The part payment's button and the rest caption (rest floored at 0).
    std::optional<std::string> partialTitle;
    std::optional<std::string> restCaption;
    bool chooseMethodShown = false;
    std::vector<Option> options;
    // The options are the main action (no balance block above them).
    bool optionsAccent = false;
    std::optional<BreakdownCard> breakdown;

    QVariantMap toVariant(const data::LocalizationProvider& texts) const;
};

PaymentChoiceView paymentChoice(const PaymentChoiceInputs& in,
                                const data::LocalizationProvider& texts);

}  // namespace nimbra::billing
