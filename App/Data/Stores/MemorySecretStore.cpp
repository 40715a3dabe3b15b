/*
 * Holds the items in a map under service and account pairs, with switches that make calls fail on
 * demand. One mutex guards the map, both switches and the call counter, and each method holds it
 * throughout, so a switch set on one thread applies to the next call on another. Values are handed
 * out as copies.
 */
#include "App/Data/Stores/MemorySecretStore.hpp"

namespace nimbra::data {

SecretStore::Lookup MemorySecretStore::find(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (failLookups_) return {Status::failed, {}};
    const auto it = items_.find(Key(service, account));
    if (it == items_.end()) return {Status::notFound, {}};
    return {Status::found, it->second};
}

bool MemorySecretStore::store(std::string_view service, std::string_view account,
                              std::string_view data) {
    std::lock_guard lock(mutex_);
    // Counted before the switch is tested, so refused stores are included.
    ++storeCalls_;
    if (failStores_) return false;
    items_[Key(service, account)] = std::string(data);
    return true;
}

bool MemorySecretStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    // Removal obeys the same switch as storing, and a refused one leaves the item in place.
    if (failStores_) return false;
    items_.erase(Key(service, account));
    return true;
}

void MemorySecretStore::setFailLookups(bool fail) {
    std::lock_guard lock(mutex_);
    failLookups_ = fail;
}

void MemorySecretStore::setFailStores(bool fail) {
    std::lock_guard lock(mutex_);
    failStores_ = fail;
}

std::optional<std::string> MemorySecretStore::item(std::string_view service,
                                                   std::string_view account) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(Key(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemorySecretStore::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

int MemorySecretStore::storeCalls() const {
    std::lock_guard lock(mutex_);
    return storeCalls_;
}

}  // namespace nimbra::data
