/*
 * Converts account-site notices, and the replies that list them or report them as read, from JSON
 * into plain records and back. A notice is read and written member by member, whereas each reply
 * has one field table that both its decode and its describe go through, so the two directions
 * cannot drift apart in their keys. Both timestamps stay as text at this stage, so a notice with
 * an odd date still decodes.
 */
#include "App/Data/Models/AccountNotification.hpp"

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

CabinetNotification CabinetNotification::decode(const Json& json) {
    const Json& o = expectObject(json);
    // The values are matched to members by position, so this order must follow the declaration.
    // Swapping the neighbouring title and body would still compile and silently mix them up.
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

namespace {

// The table is built on the first call and shared afterwards, which also keeps it clear of static
// initialisation order between source files.
const std::vector<Field<CabinetNotificationsResponse>>& listFields() {
    using L = CabinetNotificationsResponse;
    static const std::vector<Field<L>> fields{
        NIMBRA_FIELD(L, notifications, "notifications",
                     &decodeRequired<std::vector<CabinetNotification>>),
        NIMBRA_FIELD(L, unreadCount, "unread_count", &decodeRequired<std::int64_t>),
        NIMBRA_FIELD(L, latestId, "latest_id", &decodeRequired<std::int64_t>),
        NIMBRA_FIELD(L, hasMore, "has_more", &decodeOptional<bool>),
    };
    return fields;
}

const std::vector<Field<CabinetReadResponse>>& readFields() {
    using R = CabinetReadResponse;
    static const std::vector<Field<R>> fields{
        NIMBRA_FIELD(R, marked, "marked", &decodeRequired<std::int64_t>),
        NIMBRA_FIELD(R, unreadCount, "unread_count", &decodeRequired<std::int64_t>),
    };
    return fields;
}

}  // namespace

CabinetNotificationsResponse CabinetNotificationsResponse::decode(const Json& json) {
    return decodeFields(json, listFields());
}

Json CabinetNotificationsResponse::describe() const {
    return describeFields(*this, listFields());
}

CabinetReadResponse CabinetReadResponse::decode(const Json& json) {
    return decodeFields(json, readFields());
}

Json CabinetReadResponse::describe() const {
    return describeFields(*this, readFields());
}

}  // namespace nimbra::data
