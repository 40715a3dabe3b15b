/*
 * Decodes two kinds of price preview through field tables, with different tolerance for bad input.
 * TaxPreview replaces missing numbers with substitutes and looks under a second key for some
 * values, while UpgradePreview keeps absent values absent. In both types decode and describe share
 * one table.
 */
#include "App/Data/Models/Preview.hpp"

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {

// The first of two keys that holds a text; older backends send the second.
std::optional<std::string> textEither(const Json& o, std::string_view key,
                                      std::string_view fallback) {
    // Tests whether a text was found, not whether it has content, so an empty text under the first
    // key still wins over the second.
    if (auto text = decodeAbsentWhenMalformed<std::string>(o, key)) {
        return text;
    }
    return decodeAbsentWhenMalformed<std::string>(o, fallback);
}

// Merges a missing number with a real 0; use it only where the two mean the same to the reader of
// the record.
double numberOrZero(const Json& o, std::string_view key) {
    return lenientDoubleIfPresent(o, key).value_or(0.0);
}

// The order of entries matters: the gross decoder reads the net amount from the partly filled
// record, so net must stay ahead of it.
const std::vector<Field<TaxPreview>>& taxFields() {
    using P = TaxPreview;
    static const std::vector<Field<P>> fields{
        NIMBRA_FIELD(P, currency, "currency", defaultWhenMalformed<std::string>("")),
        NIMBRA_FIELD(P, net, "net", &numberOrZero),
        NIMBRA_FIELD(P, tax, "tax", &numberOrZero),
        NIMBRA_FIELD(P, taxRate, "tax_rate", &numberOrZero),
        NIMBRA_FIELD(P, gross, "gross",
                     [](const Json& o, std::string_view key, const P& p) {
                         // The substitute is the net amount alone: net 10 with tax 2 and no gross
                         // gives 10.
                         return lenientDoubleIfPresent(o, key).value_or(p.net);
                     }),
        NIMBRA_FIELD(P, discount, "discount", &numberOrZero),
        NIMBRA_FIELD(P, applied, "applied",
                     [](const Json& o, std::string_view key) {
                         return textEither(o, key, "discount_kind");
                     }),
        NIMBRA_FIELD(P, couponCode, "coupon_code", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(P, discountPercent, "sale_percent",
                     [](const Json& o, std::string_view key) {
                         auto percent = lenientDoubleIfPresent(o, key);
                         // Presence decides, not size: a "sale_percent" of 0 is kept and
                         // "discount_percent" is not consulted.
                         return percent ? percent : lenientDoubleIfPresent(o, "discount_percent");
                     }),
        NIMBRA_FIELD(P, coupon, "coupon", &decodeAbsentWhenMalformed<CouponCheck>),
        NIMBRA_FIELD(P, personalCoupon, "personal_coupon",
                     &decodeAbsentWhenMalformed<PersonalCoupon>),
    };
    return fields;
}

// No entry has a substitute value, so a price that was not sent can be told from a price of 0.
const std::vector<Field<UpgradePreview>>& upgradeFields() {
    using P = UpgradePreview;
    static const std::vector<Field<P>> fields{
        NIMBRA_FIELD(P, net, "net", &decodeOptional<double>),
        NIMBRA_FIELD(P, tax, "tax", &decodeOptional<double>),
        NIMBRA_FIELD(P, taxRate, "tax_rate", &decodeOptional<double>),
        NIMBRA_FIELD(P, gross, "gross", &decodeOptional<double>),
        NIMBRA_FIELD(P, newPrice, "new_price", &decodeOptional<double>),
        NIMBRA_FIELD(P, currency, "currency", &decodeOptional<std::string>),
    };
    return fields;
}

}  // namespace

TaxPreview TaxPreview::decode(const Json& json) {
    return decodeFields(json, taxFields());
}

Json TaxPreview::describe() const {
    return describeFields(*this, taxFields());
}

UpgradePreview UpgradePreview::decode(const Json& json) {
    return decodeFields(json, upgradeFields());
}

Json UpgradePreview::describe() const {
    return describeFields(*this, upgradeFields());
}

}  // namespace nimbra::data
