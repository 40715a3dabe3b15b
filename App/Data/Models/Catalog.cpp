#include "App/Data/Models/Catalog.hpp"

#include <algorithm>

#include "App/Data/Models/BillingPeriod.hpp"
#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::data {

namespace {
using TextMap = std::map<std::string, std::string>;
}  // namespace

PriceDisplay::PersonalPrice PriceDisplay::PersonalPrice::decode(const Json& json) {
    const Json& o = expectObject(json);
    return PersonalPrice{
        lenientDouble(o, "amount"),
        lenientDoubleIfPresent(o, "discount_percent"),
        decodeInstant(o, "ends_at"),
    };
}

PriceDisplay PriceDisplay::decode(const Json& json) {
    const Json& o = expectObject(json);
    return PriceDisplay{
        lenientDouble(o, "amount"),
        lenientDoubleIfPresent(o, "full_amount"),
        decodeAbsentWhenMalformed<bool>(o, "tax_included"),
        lenientDoubleIfPresent(o, "tax_rate"),
        lenientDoubleIfPresent(o, "discount_percent"),
        decodeInstant(o, "discount_ends_at"),
        decodeAbsentWhenMalformed<std::string>(o, "discount_kind"),
        decodeAbsentWhenMalformed<PersonalPrice>(o, "personal"),
    };
}

Price Price::decode(const Json& json) {
    const Json& o = expectObject(json);
    return Price{
        decodeRequired<std::string>(o, "currency"),
        lenientDouble(o, "price"),
        decodeAbsentWhenMalformed<PriceDisplay>(o, "display"),
    };
}

std::optional<PriceDisplay> Price::cardDisplay() const {
    if (!display || !display->personal) {
        return display;
    }
    const PriceDisplay& d = *display;
    const PriceDisplay::PersonalPrice& p = *d.personal;
    PriceDisplay card;
    card.amount = p.amount;
    card.taxIncluded = d.taxIncluded;
    card.taxRate = d.taxRate;
    card.discountEndsAt = d.discountEndsAt;
    card.discountKind = d.discountKind;
    // A running sale hides the struck-through amount and the personal percentage.
    if (!(d.discountPercent && *d.discountPercent > 0)) {
        card.fullAmount = d.fullAmount;
        card.discountPercent = p.discountPercent;
    }
    return card;
}

Plan Plan::decode(const Json& json) {
    const Json& o = expectObject(json);
    return Plan{
        lenientID(o, "id"),
        decodeDefaultWhenMalformed<std::string>(o, "name", ""),
        decodeAbsentWhenMalformed<std::string>(o, "type"),
        decodeBillingPeriod(o, "billing_period"),
        decodeAbsentWhenMalformed<std::string>(o, "billing_unit"),
        decodeDefaultWhenMalformed<std::vector<Price>>(o, "prices", {}),
    };
}

ProductBadge ProductBadge::decode(const Json& json) {
    const Json& o = expectObject(json);
    return ProductBadge{
        decodeRequired<std::string>(o, "key"),
        decodeOptional<std::string>(o, "kind"),
        decodeRequired<TextMap>(o, "texts"),
    };
}

FreeRule::LadderStep FreeRule::LadderStep::decode(const Json& json) {
    const Json& o = expectObject(json);
    return LadderStep{
        decodeRequired<std::int64_t>(o, "from_day"),
        decodeRequired<std::int64_t>(o, "traffic_limit_mb"),
    };
}

FreeRule FreeRule::decode(const Json& json) {
    const Json& o = expectObject(json);
    return FreeRule{
        decodeOptional<std::int64_t>(o, "traffic_limit_mb"),
        decodeOptional<std::string>(o, "traffic_reset"),
        decodeOptional<std::int64_t>(o, "term_days"),
        decodeOptional<bool>(o, "available"),
        decodeOptional<std::vector<LadderStep>>(o, "ladder"),
    };
}

std::optional<std::int64_t> FreeRule::ladderMaxMb() const {
    if (!ladder || ladder->empty()) {
        return std::nullopt;
    }
    return std::ranges::max_element(*ladder, {}, &LadderStep::trafficLimitMb)->trafficLimitMb;
}

namespace {

// Missing key: absent. Present but not a list (null included): empty. Bad badges are dropped.
std::optional<std::vector<ProductBadge>> decodeBadges(const Json& object) {
    const auto it = object.find("badges");
    if (it == object.end()) {
        return std::nullopt;
    }
    if (!it->is_array()) {
        return std::vector<ProductBadge>{};
    }
    return decodeLossyList<ProductBadge>(*it);
}

}  // namespace

Product Product::decode(const Json& json) {
    const Json& o = expectObject(json);
    return Product{
        lenientID(o, "id"),
        decodeDefaultWhenMalformed<std::string>(o, "name", ""),
        decodeAbsentWhenMalformed<std::string>(o, "description"),
        decodeAbsentWhenMalformed<std::string>(o, "category"),
        decodeAbsentWhenMalformed<std::int64_t>(o, "device_limit"),
        decodeAbsentWhenMalformed<TextMap>(o, "names"),
        decodeDefaultWhenMalformed<std::vector<Plan>>(o, "plans", {}),
        decodeAbsentWhenMalformed<FreeRule>(o, "free_rule"),
        decodeBadges(o),
    };
}

PersonalCoupon PersonalCoupon::decode(const Json& json) {
    const Json& o = expectObject(json);
    return PersonalCoupon{
        decodeRequired<std::string>(o, "code"),
        lenientDoubleIfPresent(o, "percent"),
        decodeInstant(o, "expires_at"),
    };
}

CouponCheck CouponCheck::decode(const Json& json) {
    const Json& o = expectObject(json);
    return CouponCheck{
        decodeOptional<std::string>(o, "code"),    decodeRequired<std::string>(o, "status"),
        decodeOptional<double>(o, "percent"),      decodeOptional<std::string>(o, "error"),
        decodeOptional<std::string>(o, "message"),
    };
}

}  // namespace nimbra::data
