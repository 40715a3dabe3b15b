/*
 * Converts an account's service and its nested billing records to and from JSON, and tells whether
 * a store subscription is known to be ending. Service::decode reads the nested records so that a
 * malformed one becomes absent and does not fail the service, which lets the nested decoders be
 * strict. Decoders fill their records by position and encoders repeat the same keys, so a change
 * to a field has to be made in both.
 */
#include "App/Data/Models/Service.hpp"

#include "App/Data/Models/BillingPeriod.hpp"
#include "App/Data/Models/StoreKind.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {
using TextMap = std::map<std::string, std::string>;
}  // namespace

// The id, amount and currency are needed for a usable invoice. If the currency is missing this
// decode fails, and the surrounding service simply has no pending invoice.
PendingInvoice PendingInvoice::decode(const Json& json) {
    const Json& o = expectObject(json);
    return PendingInvoice{
        lenientID(o, "invoice_id"),
        decodeAbsentWhenMalformed<std::string>(o, "due_at"),
        lenientDouble(o, "amount"),
        decodeRequired<std::string>(o, "currency"),
        lenientDoubleIfPresent(o, "credit_applied"),
    };
}

Json PendingInvoice::encode() const {
    Json out = Json::object();
    encodeRequired(out, "invoice_id", invoiceId);
    encodeOptional(out, "due_at", dueAt);
    encodeRequired(out, "amount", amount);
    encodeRequired(out, "currency", currency);
    encodeOptional(out, "credit_applied", creditApplied);
    return out;
}

// Just the product id is mandatory; a target without a name or translations is still kept.
UpgradeTarget UpgradeTarget::decode(const Json& json) {
    const Json& o = expectObject(json);
    return UpgradeTarget{
        lenientID(o, "product_id"),
        decodeAbsentWhenMalformed<std::string>(o, "name"),
        decodeAbsentWhenMalformed<std::int64_t>(o, "device_limit"),
        decodeAbsentWhenMalformed<TextMap>(o, "names"),
    };
}

Json UpgradeTarget::encode() const {
    Json out = Json::object();
    encodeRequired(out, "product_id", productId);
    encodeOptional(out, "name", name);
    encodeOptional(out, "device_limit", deviceLimit);
    encodeOptional(out, "names", names);
    return out;
}

// No member is mandatory, so an empty object decodes to a record without values. Code that finds a
// pending upgrade must still check for an invoice id or amount before using it.
PendingUpgrade PendingUpgrade::decode(const Json& json) {
    const Json& o = expectObject(json);
    return PendingUpgrade{
        lenientIDIfPresent(o, "invoice_id"),
        lenientDoubleIfPresent(o, "amount"),
        decodeAbsentWhenMalformed<std::string>(o, "currency"),
        decodeAbsentWhenMalformed<std::string>(o, "target_product_name"),
        lenientDoubleIfPresent(o, "credit_applied"),
    };
}

Json PendingUpgrade::encode() const {
    Json out = Json::object();
    encodeOptional(out, "invoice_id", invoiceId);
    encodeOptional(out, "amount", amount);
    encodeOptional(out, "currency", currency);
    encodeOptional(out, "target_product_name", targetProductName);
    encodeOptional(out, "credit_applied", creditApplied);
    return out;
}

// A target is worthless without its product id, so that has no substitute.
UpgradePlanTarget UpgradePlanTarget::decode(const Json& json) {
    const Json& o = expectObject(json);
    return UpgradePlanTarget{lenientID(o, "product_id"), lenientIDArray(o, "plan_ids")};
}

Json UpgradePlanTarget::encode() const {
    Json out = Json::object();
    encodeRequired(out, "product_id", productId);
    encodeOptional(out, "plan_ids", planIds);
    return out;
}

UpgradeInfo UpgradeInfo::decode(const Json& json) {
    const Json& o = expectObject(json);
    // "targets" is read before the flag, as the backend's own decoder does.
    auto targets = decodeOptional<std::vector<UpgradePlanTarget>>(o, "targets");
    // Brace initialisers run left to right, so decoding the targets in the second slot would read
    // the flag first. The local keeps the wanted order, and if both members are malformed the
    // failure comes from "targets". Moving it avoids copying the list.
    return UpgradeInfo{decodeOptional<bool>(o, "period_change_allowed"), std::move(targets)};
}

Json UpgradeInfo::encode() const {
    Json out = Json::object();
    encodeOptional(out, "period_change_allowed", periodChangeAllowed);
    encodeOptional(out, "targets", targets);
    return out;
}

// A cancellation without a type fails here, and the service then reads as having none.
Cancellation Cancellation::decode(const Json& json) {
    return Cancellation{decodeRequired<std::string>(expectObject(json), "type")};
}

Json Cancellation::encode() const {
    Json out = Json::object();
    encodeRequired(out, "type", type);
    return out;
}

// Strict about types: an "auto_renew" sent as a text fails the whole record. The service then
// holds no App Store data, and storeWillNotRenew answers false for it.
AppStoreRenewal AppStoreRenewal::decode(const Json& json) {
    const Json& o = expectObject(json);
    return AppStoreRenewal{
        decodeOptional<std::string>(o, "product_id"), decodeOptional<bool>(o, "auto_renew"),
        decodeOptional<std::string>(o, "expires_at"), decodeOptional<bool>(o, "grace_period"),
        decodeOptional<bool>(o, "billing_retry"),     decodeOptional<std::string>(o, "environment"),
    };
}

Json AppStoreRenewal::encode() const {
    Json out = Json::object();
    encodeOptional(out, "product_id", productId);
    encodeOptional(out, "auto_renew", autoRenew);
    encodeOptional(out, "expires_at", expiresAt);
    encodeOptional(out, "grace_period", gracePeriod);
    encodeOptional(out, "billing_retry", billingRetry);
    encodeOptional(out, "environment", environment);
    return out;
}

// As strict as the App Store record: one member of the wrong type loses the others too, including
// the hold flag that storeWillNotRenew reads.
GooglePlayRenewal GooglePlayRenewal::decode(const Json& json) {
    const Json& o = expectObject(json);
    return GooglePlayRenewal{
        decodeOptional<std::string>(o, "product_id"),
        decodeOptional<std::string>(o, "base_plan_id"),
        decodeOptional<bool>(o, "auto_renew"),
        decodeOptional<std::string>(o, "expires_at"),
        decodeOptional<bool>(o, "grace_period"),
        decodeOptional<bool>(o, "on_hold"),
        decodeOptional<bool>(o, "test"),
    };
}

Json GooglePlayRenewal::encode() const {
    Json out = Json::object();
    encodeOptional(out, "product_id", productId);
    encodeOptional(out, "base_plan_id", basePlanId);
    encodeOptional(out, "auto_renew", autoRenew);
    encodeOptional(out, "expires_at", expiresAt);
    encodeOptional(out, "grace_period", gracePeriod);
    encodeOptional(out, "on_hold", onHold);
    encodeOptional(out, "test", test);
    return out;
}

// True needs explicit evidence from the store. False covers both a subscription that will renew
// and one whose state is unknown, so it must not be read as a promise of renewal.
bool Service::storeWillNotRenew() const {
    // The renewal source decides which store record counts. Google Play data that says renewal is
    // off has no effect while the source names the App Store.
    const auto store = storeKindFromRenewalSource(renewalSource);
    if (store == StoreKind::appStore) {
        // The flag is optional, and an empty optional does not equal false, so a missing flag does
        // not count as renewal being off.
        return appStore && appStore->autoRenew == false;
    }
    if (store == StoreKind::googlePlay) {
        // A subscription on hold counts as not renewing even when its renewal flag is true.
        return googlePlay && (googlePlay->autoRenew == false || googlePlay->onHold == true);
    }
    return false;
}

// The id and status have no substitute, so a service lacking either fails to decode. A reply with
// just those two gives price 0, an empty currency and quantity 1, with the optional members empty.
Service Service::decode(const Json& json) {
    const Json& o = expectObject(json);
    // The calls must stay in the order of the record's members. Long runs share one type, such as
    // the optional texts, so a misplaced line could compile and put a value in the wrong member.
    return Service{
        lenientID(o, "id"),
        lenientIDIfPresent(o, "product_id"),
        decodeAbsentWhenMalformed<std::string>(o, "product_name"),
        decodeAbsentWhenMalformed<std::int64_t>(o, "device_limit"),
        decodeAbsentWhenMalformed<TextMap>(o, "names"),
        decodeRequired<std::string>(o, "status"),
        lenientDoubleIfPresent(o, "price").value_or(0.0),
        decodeDefaultWhenMalformed<std::string>(o, "currency", ""),
        decodeDefaultWhenMalformed<std::int64_t>(o, "quantity", 1),
        decodeBillingPeriod(o, "billing_period"),
        decodeAbsentWhenMalformed<std::string>(o, "billing_unit"),
        lenientIDIfPresent(o, "plan_id"),
        decodeAbsentWhenMalformed<std::string>(o, "expires_at"),
        decodeAbsentWhenMalformed<PendingInvoice>(o, "pending_invoice"),
        decodeAbsentWhenMalformed<std::vector<UpgradeTarget>>(o, "upgrade_targets"),
        decodeAbsentWhenMalformed<bool>(o, "cancellable"),
        decodeAbsentWhenMalformed<std::vector<std::string>>(o, "cancel_types"),
        decodeAbsentWhenMalformed<Cancellation>(o, "cancellation"),
        decodeAbsentWhenMalformed<PendingUpgrade>(o, "pending_upgrade"),
        decodeAbsentWhenMalformed<UpgradeInfo>(o, "upgrade"),
        decodeAbsentWhenMalformed<std::string>(o, "renewal_source"),
        decodeAbsentWhenMalformed<AppStoreRenewal>(o, "app_store"),
        decodeAbsentWhenMalformed<GooglePlayRenewal>(o, "google_play"),
    };
}

// Substitutes made by decode are written out like real values: a service read without a price,
// currency or quantity is encoded with 0, an empty text and 1. The output therefore need not match
// the JSON it came from, though decoding it again gives those same three values.
Json Service::encode() const {
    Json out = Json::object();
    encodeRequired(out, "id", id);
    encodeOptional(out, "product_id", productId);
    encodeOptional(out, "product_name", productName);
    encodeOptional(out, "device_limit", deviceLimit);
    encodeOptional(out, "names", names);
    encodeRequired(out, "status", status);
    encodeRequired(out, "price", price);
    encodeRequired(out, "currency", currency);
    encodeRequired(out, "quantity", quantity);
    encodeOptional(out, "billing_period", billingPeriod);
    encodeOptional(out, "billing_unit", billingUnit);
    encodeOptional(out, "plan_id", planId);
    encodeOptional(out, "expires_at", expiresAt);
    encodeOptional(out, "pending_invoice", pendingInvoice);
    encodeOptional(out, "upgrade_targets", upgradeTargets);
    encodeOptional(out, "cancellable", cancellable);
    encodeOptional(out, "cancel_types", cancelTypes);
    encodeOptional(out, "cancellation", cancellation);
    encodeOptional(out, "pending_upgrade", pendingUpgrade);
    encodeOptional(out, "upgrade", upgrade);
    encodeOptional(out, "renewal_source", renewalSource);
    encodeOptional(out, "app_store", appStore);
    encodeOptional(out, "google_play", googlePlay);
    return out;
}

}  // namespace nimbra::data
