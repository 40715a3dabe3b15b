#include "App/Data/Models/AccountNotification.hpp"

#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::data {

CabinetNotification CabinetNotification::decode(const Json& json) {
    const Json& o = expectObject(json);
    return CabinetNotification{
        decodeRequired<std::int64_t>(o, "id"),     decodeRequired<std::string>(o, "title"),
        decodeRequired<std::string>(o, "body"),    decodeOptional<std::string>(o, "url"),
        decodeOptional<std::string>(o, "read_at"), decodeRequired<std::string>(o, "created_at"),
    };
}

Json CabinetNotification::encode() const {
    Json out = Json::object();
    encodeRequired(out, "id", id);
    encodeRequired(out, "title", title);
    encodeRequired(out, "body", body);
    encodeOptional(out, "url", url);
    encodeOptional(out, "read_at", readAt);
    encodeRequired(out, "created_at", createdAt);
    return out;
}

CabinetNotificationsResponse CabinetNotificationsResponse::decode(const Json& json) {
    const Json& o = expectObject(json);
    return CabinetNotificationsResponse{
        decodeRequired<std::vector<CabinetNotification>>(o, "notifications"),
        decodeRequired<std::int64_t>(o, "unread_count"),
        decodeRequired<std::int64_t>(o, "latest_id"),
        decodeOptional<bool>(o, "has_more"),
    };
}

CabinetReadResponse CabinetReadResponse::decode(const Json& json) {
    const Json& o = expectObject(json);
    return CabinetReadResponse{
        decodeRequired<std::int64_t>(o, "marked"),
        decodeRequired<std::int64_t>(o, "unread_count"),
    };
}

}  // namespace nimbra::data
