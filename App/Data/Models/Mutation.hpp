#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/Data/Models/Service.hpp"

namespace nimbra::data {

// Fresh copies of account lists sent with a mutation. One bad element fails the whole bundle.
struct RefreshBundle {
    std::optional<std::vector<Service>> services;
    std::optional<std::vector<Purchase>> purchases;
    std::optional<std::vector<Balance>> balance;

    static RefreshBundle decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const RefreshBundle&) const = default;
};

// The outcome of an account-changing operation. Fails only when the value is not an object.
struct MutationResponse {
    std::optional<std::string> status;  // "needs_payment", "redirect", ...
    std::optional<std::string> serviceId;
    std::optional<std::string> invoiceId;
    std::optional<double> net;
    std::optional<double> tax;
    std::optional<double> taxRate;
    std::optional<double> gross;
    std::optional<double> newPrice;
    std::optional<std::string> currency;
    std::optional<std::string> url;
    std::optional<RefreshBundle> refresh;
    std::optional<double> applied;
    std::optional<double> remaining;
    std::optional<double> creditReturned;

    static MutationResponse decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const MutationResponse&) const = default;
};

}  // namespace nimbra::data
