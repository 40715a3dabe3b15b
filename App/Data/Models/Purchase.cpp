/*
 * Converts invoices and their lines between JSON and records with hand-written decode and encode
 * pairs. Each key is spelled in both halves of a pair, so a new field must be added to both.
 */
#include "App/Data/Models/Purchase.hpp"

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// A line that holds just a description "Plan" becomes quantity 1 at price 0.
PurchaseItem PurchaseItem::decode(const Json& json) {
    const Json& o = expectObject(json);
    return PurchaseItem{
        decodeDefaultWhenMalformed<std::string>(o, "description", ""),
        decodeDefaultWhenMalformed<std::int64_t>(o, "quantity", 1),
        lenientDoubleIfPresent(o, "price").value_or(0.0),
    };
}

Json PurchaseItem::encode() const {
    Json out = Json::object();
    encodeRequired(out, "description", description);
    encodeRequired(out, "quantity", quantity);
    encodeRequired(out, "price", price);
    return out;
}

// The id and status have no substitute, so an invoice lacking either does not decode.
Purchase Purchase::decode(const Json& json) {
    const Json& o = expectObject(json);
    // Values are matched to members by position. Several neighbours are strings, so swapped lines
    // would still compile and silently exchange their contents.
    return Purchase{
        lenientID(o, "id"),
        decodeRequired<std::string>(o, "status"),
        decodeDefaultWhenMalformed<std::string>(o, "currency", ""),
        decodeDefaultWhenMalformed<std::string>(o, "created_at", ""),
        decodeAbsentWhenMalformed<std::string>(o, "due_at"),
        lenientDoubleIfPresent(o, "total").value_or(0.0),
        decodeDefaultWhenMalformed<std::vector<PurchaseItem>>(o, "items", {}),
        lenientDoubleIfPresent(o, "remaining"),
        lenientDoubleIfPresent(o, "credit_applied"),
    };
}

Json Purchase::encode() const {
    Json out = Json::object();
    encodeRequired(out, "id", id);
    encodeRequired(out, "status", status);
    encodeRequired(out, "currency", currency);
    encodeRequired(out, "created_at", createdAt);
    encodeOptional(out, "due_at", dueAt);
    encodeRequired(out, "total", total);
    encodeRequired(out, "items", items);
    encodeOptional(out, "remaining", remaining);
    encodeOptional(out, "credit_applied", creditApplied);
    return out;
}

}  // namespace nimbra::data
