/*
 * Keeps a list of notices as one JSON value in the key-value store. Each change loads the whole
 * list, alters that copy and hands it to save, which orders, trims and writes it. Nothing is
 * cached between calls.
 */
#include "App/Data/Stores/NotificationLog.hpp"

#include <algorithm>

#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::data {

NotificationLog::NotificationLog(KeyValueStore& defaults) : defaults_(defaults) {}

std::vector<AppNotification> NotificationLog::load() const {
    return loadJson<std::vector<AppNotification>>(defaults_, storeKey)
        .value_or(std::vector<AppNotification>{});
}

std::vector<AppNotification> NotificationLog::merge(const std::vector<AppNotification>& current) {
    std::vector<AppNotification> stored = load();
    for (const AppNotification& notice : current) {
        // The search covers notices appended earlier in this loop, so an id that occurs twice in
        // the input is added once.
        const bool known = std::any_of(stored.begin(), stored.end(),
                                       [&](const AppNotification& s) { return s.id == notice.id; });
        if (!known) stored.push_back(notice);
    }
    save(std::move(stored));
    // The list was moved into save, so the sorted and trimmed result is read back.
    return load();
}

void NotificationLog::markRead(std::string_view id) {
    std::vector<AppNotification> stored = load();
    for (AppNotification& notice : stored) {
        if (notice.id == id) notice.read = true;
    }
    save(std::move(stored));
}

void NotificationLog::markAllRead() {
    std::vector<AppNotification> stored = load();
    for (AppNotification& notice : stored) notice.read = true;
    save(std::move(stored));
}

void NotificationLog::save(std::vector<AppNotification> list) {
    std::stable_sort(
        list.begin(), list.end(),
        [](const AppNotification& a, const AppNotification& b) { return a.date > b.date; });
    // Must follow the sort: of 53 notices the three oldest are then dropped.
    if (list.size() > maxCount) list.resize(maxCount);
    saveJson(defaults_, storeKey, list);
}

}  // namespace nimbra::data
