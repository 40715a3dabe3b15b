#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "App/Data/Formats/InternetDateTime.hpp"

namespace nimbra::data {

struct PriceDisplay {
    // A price offered to this user personally.
    struct PersonalPrice {
        double amount = 0;
        std::optional<double> discountPercent;
        std::optional<Instant> endsAt;

        static PersonalPrice decode(const nlohmann::json& value);

        nlohmann::json describe() const;
        bool operator==(const PersonalPrice&) const = default;
    };

    double amount = 0;
    std::optional<double> fullAmount;
    std::optional<bool> taxIncluded;
    std::optional<double> taxRate;
    std::optional<double> discountPercent;
    std::optional<Instant> discountEndsAt;
    std::optional<std::string> discountKind;
    std::optional<PersonalPrice> personal;

    static PriceDisplay decode(const nlohmann::json& value);

    nlohmann::json describe() const;
    bool operator==(const PriceDisplay&) const = default;
};

// The price of a plan in one currency.
struct Price {
    std::string currency;
    double price = 0;
    std::optional<PriceDisplay> display;

    // The display block a price card shows: the personal price folded into the display.
    std::optional<PriceDisplay> cardDisplay() const;

    static Price decode(const nlohmann::json& value);

    nlohmann::json describe() const;
    bool operator==(const Price&) const = default;
};

// One way to buy a product: a billing period and its prices.
struct Plan {
    std::string id;
    std::string name;
    std::optional<std::string> type;
    std::optional<std::int64_t> billingPeriod;
    std::optional<std::string> billingUnit;
    std::vector<Price> prices;

    static Plan decode(const nlohmann::json& value);

    nlohmann::json describe() const;
    bool operator==(const Plan&) const = default;
};

struct ProductBadge {
    std::string key;
    std::optional<std::string> kind;
    std::map<std::string, std::string> texts;

    static ProductBadge decode(const nlohmann::json& value);

    nlohmann::json describe() const;
    bool operator==(const ProductBadge&) const = default;
};

// The free tier of a product.
struct FreeRule {
    struct LadderStep {
        std::int64_t fromDay = 0;
        std::int64_t trafficLimitMb = 0;

        static LadderStep decode(const nlohmann::json& value);

        nlohmann::json describe() const;
        bool operator==(const LadderStep&) const = default;
    };

    std::optional<std::int64_t> trafficLimitMb;
    std::optional<std::string> trafficReset;
    std::optional<std::int64_t> termDays;
    std::optional<bool> available;
    std::optional<std::vector<LadderStep>> ladder;

    // The largest allowance of the ladder; absent for no or an empty ladder.
    std::optional<std::int64_t> ladderMaxMb() const;

    static FreeRule decode(const nlohmann::json& value);

    nlohmann::json describe() const;
    bool operator==(const FreeRule&) const = default;
};

// One product of the catalogue.
struct Product {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> category;
    std::optional<std::int64_t> deviceLimit;
    std::optional<std::map<std::string, std::string>> names;
    std::vector<Plan> plans;
    std::optional<FreeRule> freeRule;
    std::optional<std::vector<ProductBadge>> badges;

    static Product decode(const nlohmann::json& value);

    nlohmann::json describe() const;
    bool operator==(const Product&) const = default;
};

// A coupon code offered to this user.
struct PersonalCoupon {
    std::string code;
    std::optional<double> percent;
    std::optional<Instant> expiresAt;

    static PersonalCoupon decode(const nlohmann::json& value);

    nlohmann::json describe() const;
    bool operator==(const PersonalCoupon&) const = default;
};

// The backend's verdict on a coupon code.
struct CouponCheck {
    std::optional<std::string> code;
    std::string status;
    std::optional<double> percent;
    std::optional<std::string> error;
    std::optional<std::string> message;

    static CouponCheck decode(const nlohmann::json& value);

    nlohmann::json describe() const;
    bool operator==(const CouponCheck&) const = default;
};

}  // namespace nimbra::data
