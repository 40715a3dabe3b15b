#include "App/Data/Models/Mutation.hpp"

#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::data {

RefreshBundle RefreshBundle::decode(const Json& json) {
    const Json& o = expectObject(json);
    return RefreshBundle{
        decodeOptional<std::vector<Service>>(o, "services"),
        decodeOptional<std::vector<Purchase>>(o, "purchases"),
        decodeOptional<std::vector<Balance>>(o, "balance"),
    };
}

MutationResponse MutationResponse::decode(const Json& json) {
    const Json& o = expectObject(json);
    return MutationResponse{
        decodeAbsentWhenMalformed<std::string>(o, "status"),
        lenientIDIfPresent(o, "service_id"),
        lenientIDIfPresent(o, "invoice_id"),
        lenientDoubleIfPresent(o, "net"),
        lenientDoubleIfPresent(o, "tax"),
        lenientDoubleIfPresent(o, "tax_rate"),
        lenientDoubleIfPresent(o, "gross"),
        lenientDoubleIfPresent(o, "new_price"),
        decodeAbsentWhenMalformed<std::string>(o, "currency"),
        decodeAbsentWhenMalformed<std::string>(o, "url"),
        decodeAbsentWhenMalformed<RefreshBundle>(o, "refresh"),
        lenientDoubleIfPresent(o, "applied"),
        lenientDoubleIfPresent(o, "remaining"),
        lenientDoubleIfPresent(o, "credit_returned"),
    };
}

}  // namespace nimbra::data
