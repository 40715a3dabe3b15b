/*
 * Converts the subscription reply and its nested parts between JSON and structs, with a decode and
 * encode pair per type. SubscriptionResponse is the outer layer and names the nested types in its
 * calls to the shared JSON helpers. The helper chosen for a field sets how strictly it is read,
 * while the encoders mark it as required or optional. Each pair must agree on its key strings,
 * because the encoded form is stored and read back.
 */
#include "App/Data/Models/Subscription.hpp"

namespace nimbra::data {

PlanInfo PlanInfo::decode(const Json& json) {
    const Json& o = expectObject(json);
    // The braces fill members by position, so this order must follow the declarations. Swapping
    // traffic_limit_mb and traffic_used_mb would still compile, as both have the same type.
    return PlanInfo{
        decodeOptional<bool>(o, "is_trial"),
        decodeOptional<std::int64_t>(o, "traffic_limit_mb"),
        decodeOptional<std::int64_t>(o, "traffic_used_mb"),
        decodeOptional<std::string>(o, "traffic_reset"),
        decodeOptional<std::string>(o, "free_expires_at"),
    };
}

Json PlanInfo::encode() const {
    Json out = Json::object();
    encodeOptional(out, "is_trial", isTrial);
    encodeOptional(out, "traffic_limit_mb", trafficLimitMb);
    encodeOptional(out, "traffic_used_mb", trafficUsedMb);
    encodeOptional(out, "traffic_reset", trafficReset);
    encodeOptional(out, "free_expires_at", freeExpiresAt);
    return out;
}

RenewalInfo RenewalInfo::decode(const Json& json) {
    const Json& o = expectObject(json);
    // Currency is the one field here read with the plain required helper; the others go through
    // the forgiving ones. As above, the order is that of the members.
    return RenewalInfo{
        lenientID(o, "invoice_id"),
        lenientIDIfPresent(o, "due_at"),
        lenientDouble(o, "amount"),
        decodeRequired<std::string>(o, "currency"),
        decodeAbsentWhenMalformed<std::string>(o, "expires_at"),
        lenientDoubleIfPresent(o, "credit_applied"),
    };
}

Json RenewalInfo::encode() const {
    Json out = Json::object();
    // Written from the decoded string and double, so the output follows the member types and not
    // the form the service sent.
    encodeRequired(out, "invoice_id", invoiceId);
    encodeOptional(out, "due_at", dueAt);
    encodeRequired(out, "amount", amount);
    encodeRequired(out, "currency", currency);
    encodeOptional(out, "expires_at", expiresAt);
    encodeOptional(out, "credit_applied", creditApplied);
    return out;
}

DevicesCounter DevicesCounter::decode(const Json& json) {
    const Json& o = expectObject(json);
    return DevicesCounter{
        decodeRequired<std::int64_t>(o, "count"),
        decodeRequired<std::int64_t>(o, "limit"),
    };
}

Json DevicesCounter::encode() const {
    Json out = Json::object();
    encodeRequired(out, "count", count);
    encodeRequired(out, "limit", limit);
    return out;
}

UnpaidInvoice UnpaidInvoice::decode(const Json& json) {
    const Json& o = expectObject(json);
    // The fallback "credit" repeats the member's initializer in the struct; change the two
    // together.
    return UnpaidInvoice{
        lenientID(o, "invoice_id"),
        lenientDouble(o, "amount"),
        decodeRequired<std::string>(o, "currency"),
        decodeDefaultWhenMalformed<std::string>(o, "kind", "credit"),
        decodeAbsentWhenMalformed<std::string>(o, "created_at"),
        lenientDoubleIfPresent(o, "credit_applied"),
    };
}

Json UnpaidInvoice::encode() const {
    Json out = Json::object();
    encodeRequired(out, "invoice_id", invoiceId);
    encodeRequired(out, "amount", amount);
    encodeRequired(out, "currency", currency);
    // Written as required, so a "credit" that decode filled in becomes an explicit value in the
    // encoded form.
    encodeRequired(out, "kind", kind);
    encodeOptional(out, "created_at", createdAt);
    encodeOptional(out, "credit_applied", creditApplied);
    return out;
}

SubscriptionResponse SubscriptionResponse::decode(const Json& json) {
    const Json& o = expectObject(json);
    // Read in the backend's key order so the first bad field is the one reported.
    SubscriptionResponse r;
    r.updatedAt = decodeRequired<std::string>(o, "updated_at");
    r.servers = decodeRequired<std::vector<ServerEntry>>(o, "servers");
    r.renewal = decodeOptional<RenewalInfo>(o, "renewal");
    // Plan is the last member but is read fourth, which is why the members are assigned one at a
    // time: a braced list would read the keys in member order.
    r.plan = decodeOptional<PlanInfo>(o, "plan");
    r.expiresAt = decodeOptional<std::string>(o, "expires_at");
    r.devices = decodeOptional<DevicesCounter>(o, "devices");
    r.unpaidInvoice = decodeOptional<UnpaidInvoice>(o, "unpaid_invoice");
    return r;
}

Json SubscriptionResponse::encode() const {
    Json out = Json::object();
    // Entries already in the cache were written with these keys, so renaming one here and in
    // decode changes how those entries are read.
    encodeRequired(out, "updated_at", updatedAt);
    encodeRequired(out, "servers", servers);
    encodeOptional(out, "renewal", renewal);
    encodeOptional(out, "expires_at", expiresAt);
    encodeOptional(out, "devices", devices);
    encodeOptional(out, "unpaid_invoice", unpaidInvoice);
    encodeOptional(out, "plan", plan);
    return out;
}

}  // namespace nimbra::data
