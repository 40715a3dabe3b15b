#include "App/Data/Models/Payment.hpp"

#include <algorithm>

#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::data {

namespace {

// Methods that do not decode are dropped one by one; anything but a list gives none.
std::vector<PaymentMethod> decodeMethods(const Json& o) {
    return decodeDefaultWhenMalformedWith(o, "methods", std::vector<PaymentMethod>{},
                                          &decodeLossyList<PaymentMethod>);
}

}  // namespace

const std::string& PaymentMethod::title() const {
    if (!name.empty()) {
        return name;
    }
    return extensionKey.empty() ? id : extensionKey;
}

PaymentMethod PaymentMethod::decode(const Json& json) {
    const Json& o = expectObject(json);
    return PaymentMethod{
        lenientID(o, "id"),
        decodeDefaultWhenMalformed<std::string>(o, "extension", ""),
        decodeDefaultWhenMalformed<std::string>(o, "name", ""),
        decodeDefaultWhenMalformed<std::string>(o, "kind", "invoice"),
        decodeDefaultWhenMalformed<std::vector<std::string>>(o, "currencies", {}),
        decodeDefaultWhenMalformed<bool>(o, "topup", false),
    };
}

std::vector<PaymentMethod> SitePaymentMethods::topupMethods(const std::string& code) const {
    std::vector<PaymentMethod> out;
    if (!balanceTopup) {
        return out;
    }
    for (const PaymentMethod& method : methods) {
        if (method.topup &&
            (method.currencies.empty() ||
             std::ranges::find(method.currencies, code) != method.currencies.end())) {
            out.push_back(method);
        }
    }
    return out;
}

SitePaymentMethods SitePaymentMethods::decode(const Json& json) {
    const Json& o = expectObject(json);
    return SitePaymentMethods{
        decodeAbsentWhenMalformed<std::string>(o, "currency"),
        decodeDefaultWhenMalformed<std::vector<std::string>>(o, "currencies", {}),
        decodeMethods(o),
        decodeDefaultWhenMalformed<bool>(o, "balance_topup", false),
    };
}

InvoicePaymentMethods InvoicePaymentMethods::decode(const Json& json) {
    const Json& o = expectObject(json);
    return InvoicePaymentMethods{
        decodeAbsentWhenMalformed<std::string>(o, "currency"),
        lenientDoubleIfPresent(o, "amount"),
        decodeMethods(o),
        decodeDefaultWhenMalformed<bool>(o, "balance_covers", false),
        lenientDoubleIfPresent(o, "balance_available"),
        lenientDoubleIfPresent(o, "credit_applied"),
    };
}

InvoiceStatus InvoiceStatus::decode(const Json& json) {
    return InvoiceStatus{decodeRequired<std::string>(expectObject(json), "status")};
}

}  // namespace nimbra::data
