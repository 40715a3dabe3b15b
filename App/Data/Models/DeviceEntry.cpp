/*
 * Decodes and describes a signed-in device through one shared field table, so a member added to
 * the record takes part in both directions only once it has a row there.
 */
#include "App/Data/Models/DeviceEntry.hpp"

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {

const std::vector<Field<DeviceEntry>>& deviceFields() {
    using D = DeviceEntry;
    // The id and name use the required decoder, the other three the optional one.
    static const std::vector<Field<D>> fields{
        NIMBRA_FIELD(D, deviceId, "device_id", &decodeRequired<std::string>),
        NIMBRA_FIELD(D, name, "name", &decodeRequired<std::string>),
        NIMBRA_FIELD(D, createdAt, "created_at", &decodeOptional<std::string>),
        NIMBRA_FIELD(D, lastSeenAt, "last_seen_at", &decodeOptional<std::string>),
        NIMBRA_FIELD(D, isCurrent, "is_current", &decodeOptional<bool>),
    };
    return fields;
}

}  // namespace

DeviceEntry DeviceEntry::decode(const Json& json) {
    return decodeFields(json, deviceFields());
}

Json DeviceEntry::describe() const {
    return describeFields(*this, deviceFields());
}

}  // namespace nimbra::data
