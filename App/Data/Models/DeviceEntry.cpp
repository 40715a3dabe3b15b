#include "App/Data/Models/DeviceEntry.hpp"

#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::data {

DeviceEntry DeviceEntry::decode(const Json& json) {
    const Json& o = expectObject(json);
    return DeviceEntry{
        decodeRequired<std::string>(o, "device_id"),
        decodeRequired<std::string>(o, "name"),
        decodeOptional<std::string>(o, "created_at"),
        decodeOptional<std::string>(o, "last_seen_at"),
        decodeOptional<bool>(o, "is_current"),
    };
}

}  // namespace nimbra::data
