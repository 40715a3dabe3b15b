/*
 * Reads payment methods, invoice payment options and invoice status from JSON, and picks the
 * methods that can top up a balance. Each record type has one field table, and its decode and
 * describe both walk that table, so a key is spelled once and the two directions stay in step. The
 * site and invoice tables both read their method lists through decodeMethods, which decodes each
 * element as a PaymentMethod.
 */
#include "App/Data/Models/Payment.hpp"

#include <algorithm>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {

using TextList = std::vector<std::string>;

// Methods that do not decode are dropped one by one; anything but a list gives none.
std::vector<PaymentMethod> decodeMethods(const Json& o, std::string_view key) {
    return decodeDefaultWhenMalformedWith(o, key, std::vector<PaymentMethod>{},
                                          &decodeLossyList<PaymentMethod>);
}

// The fallback "invoice" for the kind repeats the member's initialiser in the header, so the two
// must change together.
const std::vector<Field<PaymentMethod>>& methodFields() {
    // Built on the first call and shared by later ones; C++ guarantees that concurrent first calls
    // initialise a local static once.
    static const std::vector<Field<PaymentMethod>> fields{
        NIMBRA_FIELD(PaymentMethod, id, "id", &lenientID),
        NIMBRA_FIELD(PaymentMethod, extensionKey, "extension",
                     defaultWhenMalformed<std::string>("")),
        NIMBRA_FIELD(PaymentMethod, name, "name", defaultWhenMalformed<std::string>("")),
        NIMBRA_FIELD(PaymentMethod, kind, "kind", defaultWhenMalformed<std::string>("invoice")),
        NIMBRA_FIELD(PaymentMethod, currencies, "currencies", defaultWhenMalformed<TextList>({})),
        NIMBRA_FIELD(PaymentMethod, topup, "topup", defaultWhenMalformed(false)),
    };
    return fields;
}

const std::vector<Field<SitePaymentMethods>>& siteFields() {
    static const std::vector<Field<SitePaymentMethods>> fields{
        NIMBRA_FIELD(SitePaymentMethods, currency, "currency",
                     &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(SitePaymentMethods, currencies, "currencies",
                     defaultWhenMalformed<TextList>({})),
        NIMBRA_FIELD(SitePaymentMethods, methods, "methods", &decodeMethods),
        NIMBRA_FIELD(SitePaymentMethods, balanceTopup, "balance_topup",
                     defaultWhenMalformed(false)),
    };
    return fields;
}

// The three amounts stay optional, so an amount that was not sent remains distinct from an amount
// of 0.
const std::vector<Field<InvoicePaymentMethods>>& invoiceFields() {
    static const std::vector<Field<InvoicePaymentMethods>> fields{
        NIMBRA_FIELD(InvoicePaymentMethods, currency, "currency",
                     &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(InvoicePaymentMethods, amount, "amount", &lenientDoubleIfPresent),
        NIMBRA_FIELD(InvoicePaymentMethods, methods, "methods", &decodeMethods),
        NIMBRA_FIELD(InvoicePaymentMethods, balanceCovers, "balance_covers",
                     defaultWhenMalformed(false)),
        NIMBRA_FIELD(InvoicePaymentMethods, balanceAvailable, "balance_available",
                     &lenientDoubleIfPresent),
        NIMBRA_FIELD(InvoicePaymentMethods, creditApplied, "credit_applied",
                     &lenientDoubleIfPresent),
    };
    return fields;
}

// The status has no fallback value: without it there would be nothing to tell a paid invoice from
// an open one.
const std::vector<Field<InvoiceStatus>>& statusFields() {
    static const std::vector<Field<InvoiceStatus>> fields{
        NIMBRA_FIELD(InvoiceStatus, status, "status", &decodeRequired<std::string>),
    };
    return fields;
}

}  // namespace

// Returns a reference into this object, so the caller must not keep it beyond the method's
// lifetime or a change of its fields.
const std::string& PaymentMethod::title() const {
    if (!name.empty()) {
        return name;
    }
    // Both branches are string members, so no temporary is made and the reference stays valid. An
    // empty name with extension key "card" gives "card".
    return extensionKey.empty() ? id : extensionKey;
}

PaymentMethod PaymentMethod::decode(const Json& json) {
    return decodeFields(json, methodFields());
}

Json PaymentMethod::describe() const {
    return describeFields(*this, methodFields());
}

// The site-wide flag outranks the methods' own flags: when it is off the result is empty. The
// result holds copies, independent of this record.
std::vector<PaymentMethod> SitePaymentMethods::topupMethods(const std::string& code) const {
    std::vector<PaymentMethod> out;
    if (!balanceTopup) {
        return out;
    }
    for (const PaymentMethod& method : methods) {
        // With code "USD", a top-up method listing {"EUR", "USD"} or nothing is kept, and one
        // listing {"EUR"} is left out. The comparison is exact, so "usd" does not match "USD".
        if (method.topup &&
            (method.currencies.empty() ||
             std::ranges::find(method.currencies, code) != method.currencies.end())) {
            out.push_back(method);
        }
    }
    return out;
}

SitePaymentMethods SitePaymentMethods::decode(const Json& json) {
    return decodeFields(json, siteFields());
}

Json SitePaymentMethods::describe() const {
    return describeFields(*this, siteFields());
}

InvoicePaymentMethods InvoicePaymentMethods::decode(const Json& json) {
    return decodeFields(json, invoiceFields());
}

Json InvoicePaymentMethods::describe() const {
    return describeFields(*this, invoiceFields());
}

InvoiceStatus InvoiceStatus::decode(const Json& json) {
    return decodeFields(json, statusFields());
}

Json InvoiceStatus::describe() const {
    return describeFields(*this, statusFields());
}

}  // namespace nimbra::data
