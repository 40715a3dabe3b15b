/*
 * Turns a notice into a JSON object and back using the same four keys, with the date as seconds
 * since 2001.
 */
#include "App/Data/Stores/AppNotification.hpp"

namespace nimbra::data {

AppNotification AppNotification::decode(const Json& json) {
    const Json& o = expectObject(json);
    auto id = decodeRequired<std::string>(o, "id");
    auto titleKey = decodeRequired<std::string>(o, "titleKey");
    const auto date = core::fromSecondsSinceReferenceDate(decodeRequired<double>(o, "date"));
    // A number the clock cannot hold, such as 1e300, rejects the whole notice instead of giving it
    // a wrong date.
    if (!date) throw DecodeError(DecodeError::Kind::dataCorrupted, "date out of range", "date");
    return AppNotification{std::move(id), std::move(titleKey), *date,
                           decodeRequired<bool>(o, "read")};
}

Json AppNotification::encode() const {
    Json out = Json::object();
    encodeRequired(out, "id", id);
    encodeRequired(out, "titleKey", titleKey);
    encodeRequired(out, "date", core::secondsSinceReferenceDate(date));
    encodeRequired(out, "read", read);
    return out;
}

}  // namespace nimbra::data
