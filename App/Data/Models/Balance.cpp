/*
 * Reads and writes the balance held in one currency, requiring the currency text but taking the
 * amount through the lenient number reader.
 */
#include "App/Data/Models/Balance.hpp"

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

Balance Balance::decode(const Json& json) {
    const Json& o = expectObject(json);
    return Balance{decodeRequired<std::string>(o, "currency"), lenientDouble(o, "amount")};
}

Json Balance::encode() const {
    Json out = Json::object();
    encodeRequired(out, "currency", currency);
    encodeRequired(out, "amount", amount);
    return out;
}

}  // namespace nimbra::data
