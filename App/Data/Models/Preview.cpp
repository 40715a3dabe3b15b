#include "App/Data/Models/Preview.hpp"

#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::data {

namespace {

// The first of two keys that holds a text; older backends send the second.
std::optional<std::string> textEither(const Json& o, std::string_view key,
                                      std::string_view fallback) {
    if (auto text = decodeAbsentWhenMalformed<std::string>(o, key)) {
        return text;
    }
    return decodeAbsentWhenMalformed<std::string>(o, fallback);
}

}  // namespace

TaxPreview TaxPreview::decode(const Json& json) {
    const Json& o = expectObject(json);
    TaxPreview p;
    p.currency = decodeDefaultWhenMalformed<std::string>(o, "currency", "");
    p.net = lenientDoubleIfPresent(o, "net").value_or(0.0);
    p.tax = lenientDoubleIfPresent(o, "tax").value_or(0.0);
    p.taxRate = lenientDoubleIfPresent(o, "tax_rate").value_or(0.0);
    p.gross = lenientDoubleIfPresent(o, "gross").value_or(p.net);
    p.discount = lenientDoubleIfPresent(o, "discount").value_or(0.0);
    p.applied = textEither(o, "applied", "discount_kind");
    p.couponCode = decodeAbsentWhenMalformed<std::string>(o, "coupon_code");
    p.discountPercent = lenientDoubleIfPresent(o, "sale_percent");
    if (!p.discountPercent) {
        p.discountPercent = lenientDoubleIfPresent(o, "discount_percent");
    }
    p.coupon = decodeAbsentWhenMalformed<CouponCheck>(o, "coupon");
    p.personalCoupon = decodeAbsentWhenMalformed<PersonalCoupon>(o, "personal_coupon");
    return p;
}

UpgradePreview UpgradePreview::decode(const Json& json) {
    const Json& o = expectObject(json);
    return UpgradePreview{
        decodeOptional<double>(o, "net"),       decodeOptional<double>(o, "tax"),
        decodeOptional<double>(o, "tax_rate"),  decodeOptional<double>(o, "gross"),
        decodeOptional<double>(o, "new_price"), decodeOptional<std::string>(o, "currency"),
    };
}

}  // namespace nimbra::data
