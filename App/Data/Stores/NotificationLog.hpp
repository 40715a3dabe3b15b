#pragma once

#include <string_view>
#include <vector>

#include "App/Data/Stores/AppNotification.hpp"

namespace nimbra::data {

class KeyValueStore;

// The in-application notices with their read state: at most 50, newest first.
class NotificationLog {
public:
    static constexpr std::string_view storeKey = "notif_log";
    static constexpr std::size_t maxCount = 50;

    explicit NotificationLog(KeyValueStore& defaults);

    std::vector<AppNotification> load() const;
    // Adds the notices not stored yet (stored ones are not refreshed) and returns the stored list.
    std::vector<AppNotification> merge(const std::vector<AppNotification>& current);
    void markRead(std::string_view id);
    void markAllRead();
    // Sorts newest first (stable), keeps 50 and stores.
    void save(std::vector<AppNotification> list);

private:
    KeyValueStore& defaults_;
};

}  // namespace nimbra::data
