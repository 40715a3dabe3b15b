#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nimbra::data {

// One way to pay; identified by `id`.
struct PaymentMethod {
    std::string id;
    std::string extensionKey;
    std::string name;
    std::string kind = "invoice";
    std::vector<std::string> currencies;  // empty: any currency for top-ups
    bool topup = false;

    // The text shown for the method: its name, else its extension key, else its id.
    const std::string& title() const;

    static PaymentMethod decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const PaymentMethod&) const = default;
};

// The payment methods of the user's site, for top-ups.
struct SitePaymentMethods {
    std::optional<std::string> currency;
    std::vector<std::string> currencies;
    std::vector<PaymentMethod> methods;
    bool balanceTopup = false;

    // The methods that can top up the balance in `currency`, in their order.
    std::vector<PaymentMethod> topupMethods(const std::string& currency) const;

    static SitePaymentMethods decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const SitePaymentMethods&) const = default;
};

// The ways to pay one invoice.
struct InvoicePaymentMethods {
    std::optional<std::string> currency;
    std::optional<double> amount;
    std::vector<PaymentMethod> methods;
    bool balanceCovers = false;
    std::optional<double> balanceAvailable;
    std::optional<double> creditApplied;

    static InvoicePaymentMethods decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const InvoicePaymentMethods&) const = default;
};

// The state of one invoice; "paid" ends a payment.
struct InvoiceStatus {
    std::string status;

    static InvoiceStatus decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const InvoiceStatus&) const = default;
};

}  // namespace nimbra::data
