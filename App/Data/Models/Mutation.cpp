/*
 * Reads the reply to a change on the account, along with the refreshed lists it may carry. Two
 * field tables, one per record, each serve both decode and describe, so the two directions use the
 * same keys. The bundle's table is reached from the response's table through the refresh field.
 */
#include "App/Data/Models/Mutation.hpp"

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {

const std::vector<Field<RefreshBundle>>& refreshFields() {
    using R = RefreshBundle;
    // Each row ties a member to its JSON key and its decoder. The table is built on the first call
    // and shared afterwards.
    static const std::vector<Field<R>> fields{
        NIMBRA_FIELD(R, services, "services", &decodeOptional<std::vector<Service>>),
        NIMBRA_FIELD(R, purchases, "purchases", &decodeOptional<std::vector<Purchase>>),
        NIMBRA_FIELD(R, balance, "balance", &decodeOptional<std::vector<Balance>>),
    };
    return fields;
}

const std::vector<Field<MutationResponse>>& mutationFields() {
    using M = MutationResponse;
    // No row uses a required decoder. Ids and amounts go through the lenient readers, and texts
    // that are malformed read as absent. The refresh bundle is treated as a whole in the same way:
    // one that fails to decode leaves refresh absent, while status, amounts and the other members
    // are still read.
    static const std::vector<Field<M>> fields{
        NIMBRA_FIELD(M, status, "status", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(M, serviceId, "service_id", &lenientIDIfPresent),
        NIMBRA_FIELD(M, invoiceId, "invoice_id", &lenientIDIfPresent),
        NIMBRA_FIELD(M, net, "net", &lenientDoubleIfPresent),
        NIMBRA_FIELD(M, tax, "tax", &lenientDoubleIfPresent),
        NIMBRA_FIELD(M, taxRate, "tax_rate", &lenientDoubleIfPresent),
        NIMBRA_FIELD(M, gross, "gross", &lenientDoubleIfPresent),
        NIMBRA_FIELD(M, newPrice, "new_price", &lenientDoubleIfPresent),
        NIMBRA_FIELD(M, currency, "currency", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(M, url, "url", &decodeAbsentWhenMalformed<std::string>),
        NIMBRA_FIELD(M, refresh, "refresh", &decodeAbsentWhenMalformed<RefreshBundle>),
        NIMBRA_FIELD(M, applied, "applied", &lenientDoubleIfPresent),
        NIMBRA_FIELD(M, remaining, "remaining", &lenientDoubleIfPresent),
        NIMBRA_FIELD(M, creditReturned, "credit_returned", &lenientDoubleIfPresent),
    };
    return fields;
}

}  // namespace

RefreshBundle RefreshBundle::decode(const Json& json) {
    return decodeFields(json, refreshFields());
}

Json RefreshBundle::describe() const {
    return describeFields(*this, refreshFields());
}

MutationResponse MutationResponse::decode(const Json& json) {
    return decodeFields(json, mutationFields());
}

Json MutationResponse::describe() const {
    return describeFields(*this, mutationFields());
}

}  // namespace nimbra::data
