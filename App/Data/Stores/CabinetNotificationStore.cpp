/*
 * Keeps one owner's messages and cursor under three settings keys. Both reads first compare the
 * stored owner with the one asked for, so after an account switch the previous account's data
 * reads as absent until the next save.
 */
#include "App/Data/Stores/CabinetNotificationStore.hpp"

#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::data {

CabinetNotificationStore::CabinetNotificationStore(KeyValueStore& defaults) : defaults_(defaults) {}

bool CabinetNotificationStore::owns(std::string_view owner) const {
    // The match is exact, so "Site:7" does not match "site:7"; before the first save no owner
    // matches.
    const auto stored = defaults_.string(ownerKey);
    return stored && *stored == owner;
}

std::vector<CabinetNotification> CabinetNotificationStore::cached(std::string_view owner) const {
    if (!owns(owner)) return {};
    return loadJson<std::vector<CabinetNotification>>(defaults_, cacheKey)
        .value_or(std::vector<CabinetNotification>{});
}

std::optional<std::int64_t> CabinetNotificationStore::cursor(std::string_view owner) const {
    if (!owns(owner)) return std::nullopt;
    return defaults_.integer(cursorKey);
}

void CabinetNotificationStore::save(std::string_view owner, std::int64_t cursor,
                                    const std::vector<CabinetNotification>& list) {
    defaults_.setString(ownerKey, owner);
    defaults_.setInteger(cursorKey, cursor);
    saveJson(defaults_, cacheKey, list);
}

}  // namespace nimbra::data
