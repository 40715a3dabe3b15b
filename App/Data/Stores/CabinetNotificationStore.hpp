#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "App/Data/Models/AccountNotification.hpp"

namespace nimbra::data {

class KeyValueStore;

// The account site's cached messages and the newest message id seen, for one owner (the
// account's site and user joined by ":", lower-cased) at a time.
class CabinetNotificationStore {
public:
    static constexpr std::string_view ownerKey = "cabinet_notif_owner";
    static constexpr std::string_view cursorKey = "cabinet_notif_cursor";
    static constexpr std::string_view cacheKey = "cabinet_notif_cache";

    explicit CabinetNotificationStore(KeyValueStore& defaults);

    // Empty for another owner or data that does not decode.
    std::vector<CabinetNotification> cached(std::string_view owner) const;
    std::optional<std::int64_t> cursor(std::string_view owner) const;
    // Replaces owner, cursor and list; a list that cannot be encoded leaves the previous one.
    void save(std::string_view owner, std::int64_t cursor,
              const std::vector<CabinetNotification>& list);

private:
    bool owns(std::string_view owner) const;

    KeyValueStore& defaults_;
};

}  // namespace nimbra::data
