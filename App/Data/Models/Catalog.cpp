/*
 * Decodes the product catalogue, from products down through plans and prices to display blocks,
 * along with badges, free-tier rules and coupons. Each record type has one field table, and its
 * decode and describe both run through that table, so adding a member to a table covers both
 * directions. The readers named in the tables set how forgiving each member is: catalogue records
 * mostly replace bad values, while free rules, badges and coupon checks are stricter. Two methods
 * derive values from decoded records: the price block for a card and the largest ladder allowance.
 */
#include "App/Data/Models/Catalog.hpp"

#include <algorithm>

#include "App/Data/Models/BillingPeriod.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {

using TextMap = std::map<std::string, std::string>;

// Missing key: absent. Present but not a list (null included): empty. Bad badges are dropped.
std::optional<std::vector<ProductBadge>> decodeBadges(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    // An empty list and an absent one stay distinct, so a caller can tell a product that sent
    // unusable badges from one that sent no such key.
    if (!it->is_array()) {
        return std::vector<ProductBadge>{};
    }
    return decodeLossyList<ProductBadge>(*it);
}

// The amount is the one member here without an optional type, since a personal price means nothing
// without it.
const std::vector<Field<PriceDisplay::PersonalPrice>>& personalPriceFields() {
    using P = PriceDisplay::PersonalPrice;
    static const std::vector<Field<P>> fields{
        NIMBRA_FIELD(P, amount, "amount", &lenientDouble),
        NIMBRA_FIELD(P, discountPercent, "discount_percent", &lenientDoubleIfPresent),
        NIMBRA_FIELD(P, endsAt, "ends_at", &decodeInstant),
    };
    return fields;
}

const std::vector<Field<PriceDisplay>>& displayFields() {
    using D = PriceDisplay;
    // Each entry ties a member to its key by hand. Several members share a type, so a key paired
    // with the wrong one would still compile.
    static const std::vector<Field<D>> fields{
        NIMBRA_FIELD(D, amount, "amount", &lenientDouble),
        NIMBRA_FIELD(D, fullAmount, "full_amount", &lenientDoubleIfPresent),
        NIMBRA_FIELD(D, taxIncluded, "tax_included", &decodeAbsentWhenMalformed<bool>),
        NIMBRA_FIELD(D, taxRate, "tax_rate", &lenientDoubleIfPresent),
        NIMBRA_FIELD(D, discountPercent, "discount_percent", &lenientDoubleIfPresent),
        NIMBRA_FIELD(D, discountEndsAt, "discount_ends_at", &decodeInstant),
        NIMBRA_FIELD(D, discountKind, "discount_kind", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(D, personal, "personal", &decodeAbsentWhenMalformed<D::PersonalPrice>),
    };
    return fields;
}

const std::vector<Field<Price>>& priceFields() {
    // The display block may be dropped when malformed, which leaves the plain price usable; the
    // currency has no such fallback.
    static const std::vector<Field<Price>> fields{
        NIMBRA_FIELD(Price, currency, "currency", &decodeRequired<std::string>),
        NIMBRA_FIELD(Price, price, "price", &lenientDouble),
        NIMBRA_FIELD(Price, display, "display", &decodeAbsentWhenMalformed<PriceDisplay>),
    };
    return fields;
}

const std::vector<Field<Plan>>& planFields() {
    // A plan needs an id, but a bad name becomes empty text and bad prices become an empty list.
    // The billing period has its own reader because it may come as a number or as text.
    static const std::vector<Field<Plan>> fields{
        NIMBRA_FIELD(Plan, id, "id", &lenientID),
        NIMBRA_FIELD(Plan, name, "name", defaultWhenMalformed<std::string>("")),
        NIMBRA_FIELD(Plan, type, "type", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(Plan, billingPeriod, "billing_period", &decodeBillingPeriod),
        NIMBRA_FIELD(Plan, billingUnit, "billing_unit", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(Plan, prices, "prices", defaultWhenMalformed<std::vector<Price>>({})),
    };
    return fields;
}

const std::vector<Field<ProductBadge>>& badgeFields() {
    // Key and texts are both required. A badge lacking either fails on its own, and decodeBadges
    // then drops it from the list.
    static const std::vector<Field<ProductBadge>> fields{
        NIMBRA_FIELD(ProductBadge, key, "key", &decodeRequired<std::string>),
        NIMBRA_FIELD(ProductBadge, kind, "kind", &decodeOptional<std::string>),
        NIMBRA_FIELD(ProductBadge, texts, "texts", &decodeRequired<TextMap>),
    };
    return fields;
}

const std::vector<Field<FreeRule::LadderStep>>& ladderStepFields() {
    using S = FreeRule::LadderStep;
    // Both numbers are required, because a step without its starting day or its allowance could
    // not be placed on the ladder.
    static const std::vector<Field<S>> fields{
        NIMBRA_FIELD(S, fromDay, "from_day", &decodeRequired<std::int64_t>),
        NIMBRA_FIELD(S, trafficLimitMb, "traffic_limit_mb", &decodeRequired<std::int64_t>),
    };
    return fields;
}

const std::vector<Field<FreeRule>>& freeRuleFields() {
    using F = FreeRule;
    // The members may be missing, but these readers do not forgive a wrong type as the product's
    // do. The forgiving happens one level up, where the product reads "free_rule" as absent if the
    // rule fails to decode.
    static const std::vector<Field<F>> fields{
        NIMBRA_FIELD(F, trafficLimitMb, "traffic_limit_mb", &decodeOptional<std::int64_t>),
        NIMBRA_FIELD(F, trafficReset, "traffic_reset", &decodeOptional<std::string>),
        NIMBRA_FIELD(F, termDays, "term_days", &decodeOptional<std::int64_t>),
        NIMBRA_FIELD(F, available, "available", &decodeOptional<bool>),
        NIMBRA_FIELD(F, ladder, "ladder", &decodeOptional<std::vector<F::LadderStep>>),
    };
    return fields;
}

const std::vector<Field<Product>>& productFields() {
    using P = Product;
    // Only the id has no fallback, so a product with a damaged description, plan list or free rule
    // can still be shown. Badges use their own reader because they tell a missing key from an
    // unusable value.
    static const std::vector<Field<P>> fields{
        NIMBRA_FIELD(P, id, "id", &lenientID),
        NIMBRA_FIELD(P, name, "name", defaultWhenMalformed<std::string>("")),
        NIMBRA_FIELD(P, description, "description", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(P, category, "category", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(P, deviceLimit, "device_limit", &decodeAbsentWhenMalformed<std::int64_t>),
        NIMBRA_FIELD(P, names, "names", &decodeAbsentWhenMalformed<TextMap>),
        NIMBRA_FIELD(P, plans, "plans", defaultWhenMalformed<std::vector<Plan>>({})),
        NIMBRA_FIELD(P, freeRule, "free_rule", &decodeAbsentWhenMalformed<FreeRule>),
        NIMBRA_FIELD(P, badges, "badges", &decodeBadges),
    };
    return fields;
}

const std::vector<Field<PersonalCoupon>>& personalCouponFields() {
    // The code is required, as it is what identifies the offer; the percentage goes through the
    // lenient reader.
    static const std::vector<Field<PersonalCoupon>> fields{
        NIMBRA_FIELD(PersonalCoupon, code, "code", &decodeRequired<std::string>),
        NIMBRA_FIELD(PersonalCoupon, percent, "percent", &lenientDoubleIfPresent),
        NIMBRA_FIELD(PersonalCoupon, expiresAt, "expires_at", &decodeInstant),
    };
    return fields;
}

const std::vector<Field<CouponCheck>>& couponCheckFields() {
    // Only the status is required, since a verdict may come without a percentage or an error. The
    // percentage is read strictly here, unlike that of a personal coupon.
    static const std::vector<Field<CouponCheck>> fields{
        NIMBRA_FIELD(CouponCheck, code, "code", &decodeOptional<std::string>),
        NIMBRA_FIELD(CouponCheck, status, "status", &decodeRequired<std::string>),
        NIMBRA_FIELD(CouponCheck, percent, "percent", &decodeOptional<double>),
        NIMBRA_FIELD(CouponCheck, error, "error", &decodeOptional<std::string>),
        NIMBRA_FIELD(CouponCheck, message, "message", &decodeOptional<std::string>),
    };
    return fields;
}

}  // namespace

PriceDisplay::PersonalPrice PriceDisplay::PersonalPrice::decode(const Json& json) {
    return decodeFields(json, personalPriceFields());
}

Json PriceDisplay::PersonalPrice::describe() const {
    return describeFields(*this, personalPriceFields());
}

PriceDisplay PriceDisplay::decode(const Json& json) {
    return decodeFields(json, displayFields());
}

Json PriceDisplay::describe() const {
    return describeFields(*this, displayFields());
}

Price Price::decode(const Json& json) {
    return decodeFields(json, priceFields());
}

Json Price::describe() const {
    return describeFields(*this, priceFields());
}

std::optional<PriceDisplay> Price::cardDisplay() const {
    // Without a personal price there is nothing to fold in, so the display is returned unchanged,
    // or absent if there is none.
    if (!display || !display->personal) {
        return display;
    }
    const PriceDisplay& d = *display;
    const PriceDisplay::PersonalPrice& p = *d.personal;
    // Starts from an empty block and copies members one by one, so the result never carries a
    // personal price of its own. The personal amount replaces the general one, while tax and sale
    // details still come from the display.
    PriceDisplay card;
    card.amount = p.amount;
    card.taxIncluded = d.taxIncluded;
    card.taxRate = d.taxRate;
    card.discountEndsAt = d.discountEndsAt;
    card.discountKind = d.discountKind;
    // A running sale hides the struck-through amount and the personal percentage.
    if (!(d.discountPercent && *d.discountPercent > 0)) {
        // Take a display with full amount 12 and a personal price of 8 at 20 percent. With no
        // general discount, or one of 0, the card shows 8, 12 and 20 percent; with a general
        // discount of 15 it shows only the 8.
        card.fullAmount = d.fullAmount;
        card.discountPercent = p.discountPercent;
    }
    return card;
}

Plan Plan::decode(const Json& json) {
    return decodeFields(json, planFields());
}

Json Plan::describe() const {
    return describeFields(*this, planFields());
}

ProductBadge ProductBadge::decode(const Json& json) {
    return decodeFields(json, badgeFields());
}

Json ProductBadge::describe() const {
    return describeFields(*this, badgeFields());
}

FreeRule::LadderStep FreeRule::LadderStep::decode(const Json& json) {
    return decodeFields(json, ladderStepFields());
}

Json FreeRule::LadderStep::describe() const {
    return describeFields(*this, ladderStepFields());
}

FreeRule FreeRule::decode(const Json& json) {
    return decodeFields(json, freeRuleFields());
}

Json FreeRule::describe() const {
    return describeFields(*this, freeRuleFields());
}

std::optional<std::int64_t> FreeRule::ladderMaxMb() const {
    // The empty case must leave here, because the maximum of an empty list is its end iterator,
    // which must not be dereferenced.
    if (!ladder || ladder->empty()) {
        return std::nullopt;
    }
    // Compares steps by allowance alone, so their order does not matter: allowances of 500, 2000
    // and 1000 give 2000.
    return std::ranges::max_element(*ladder, {}, &LadderStep::trafficLimitMb)->trafficLimitMb;
}

Product Product::decode(const Json& json) {
    // Nested plans, prices and rules are reached through the table's readers, so no separate pass
    // over them is needed.
    return decodeFields(json, productFields());
}

Json Product::describe() const {
    return describeFields(*this, productFields());
}

PersonalCoupon PersonalCoupon::decode(const Json& json) {
    return decodeFields(json, personalCouponFields());
}

Json PersonalCoupon::describe() const {
    return describeFields(*this, personalCouponFields());
}

CouponCheck CouponCheck::decode(const Json& json) {
    return decodeFields(json, couponCheckFields());
}

Json CouponCheck::describe() const {
    return describeFields(*this, couponCheckFields());
}

}  // namespace nimbra::data
