#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "App/Data/Models/Catalog.hpp"

namespace nimbra::data {

// The price breakdown of a planned purchase or top-up. Fails only when the value is not an object.
struct TaxPreview {
    std::string currency;
    double net = 0;
    double tax = 0;
    double taxRate = 0;
    double gross = 0;  // `net` when the reply has none
    double discount = 0;
    std::optional<std::string> applied;
    std::optional<std::string> couponCode;
    std::optional<double> discountPercent;
    std::optional<CouponCheck> coupon;
    std::optional<PersonalCoupon> personalCoupon;

    static TaxPreview decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const TaxPreview&) const = default;
};

// The price of a planned upgrade. Strict: a member of the wrong type fails the whole record.
struct UpgradePreview {
    std::optional<double> net;
    std::optional<double> tax;
    std::optional<double> taxRate;
    std::optional<double> gross;
    std::optional<double> newPrice;
    std::optional<std::string> currency;

    static UpgradePreview decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const UpgradePreview&) const = default;
};

}  // namespace nimbra::data
