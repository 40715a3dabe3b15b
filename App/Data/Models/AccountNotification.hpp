#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "App/Data/Formats/InternetDateTime.hpp"

namespace nimbra::data {

// One notice of the account site. Identified by `id`; equality compares every member.
struct CabinetNotification {
    std::int64_t id = 0;
    std::string title;
    std::string body;
    std::optional<std::string> url;
    std::optional<std::string> readAt;  // absent: unread
    std::string createdAt;

    static CabinetNotification decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    bool operator==(const CabinetNotification&) const = default;

    // When the message was written, with or without fractional seconds. Absent when the text is
    // not an internet date-time: such a message shows no date and sorts after every other.
    std::optional<Instant> createdTime() const { return parseInternetDateTime(createdAt); }
};

struct CabinetNotificationsResponse {
    std::vector<CabinetNotification> notifications;
    std::int64_t unreadCount = 0;
    std::int64_t latestId = 0;
    std::optional<bool> hasMore;

    static CabinetNotificationsResponse decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const CabinetNotificationsResponse&) const = default;
};

struct CabinetReadResponse {
    std::int64_t marked = 0;
    std::int64_t unreadCount = 0;

    static CabinetReadResponse decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const CabinetReadResponse&) const = default;
};

}  // namespace nimbra::data
