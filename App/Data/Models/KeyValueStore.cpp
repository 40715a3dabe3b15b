/*
 * Stores typed values in one map guarded by a mutex and holds the process-wide store that the
 * application may replace. The typed setters funnel into put() and the typed getters into get(),
 * which compares the stored type with the requested one. Each call locks on its own, so a
 * contains() followed by a read is not one atomic step.
 */
#include "App/Data/Models/KeyValueStore.hpp"

#include "App/Data/Models/ProcessWide.hpp"

namespace nimbra::data {

// The value is copied out while the lock is held, so the result stays valid after a later put or
// remove.
template <class T>
std::optional<T> InMemoryKeyValueStore::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    // No conversion takes place: a key set with setInteger to 1 reads as absent through
    // doubleValue and boolean.
    if (const T* value = std::get_if<T>(&it->second)) {
        return *value;
    }
    return std::nullopt;
}

void InMemoryKeyValueStore::put(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    // Replaces the old value together with its type, so setString after setInteger makes integer()
    // read as absent.
    values_.insert_or_assign(std::string(key), std::move(value));
}

std::optional<std::string> InMemoryKeyValueStore::data(std::string_view key) const {
    // The Bytes wrapper gives raw data a type of its own in the variant; data and text would
    // otherwise be indistinguishable.
    auto value = get<Bytes>(key);
    return value ? std::optional<std::string>(std::move(value->bytes)) : std::nullopt;
}

std::optional<std::string> InMemoryKeyValueStore::string(std::string_view key) const {
    return get<std::string>(key);
}

std::optional<double> InMemoryKeyValueStore::doubleValue(std::string_view key) const {
    return get<double>(key);
}

std::optional<std::int64_t> InMemoryKeyValueStore::integer(std::string_view key) const {
    return get<std::int64_t>(key);
}

std::optional<bool> InMemoryKeyValueStore::boolean(std::string_view key) const {
    return get<bool>(key);
}

// Ignores the type, so it can be true where a typed getter gives nothing.
bool InMemoryKeyValueStore::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.find(key) != values_.end();
}

void InMemoryKeyValueStore::setData(std::string_view key, std::string_view bytes) {
    put(key, Bytes{std::string(bytes)});
}

void InMemoryKeyValueStore::setString(std::string_view key, std::string_view value) {
    put(key, std::string(value));
}

void InMemoryKeyValueStore::setDouble(std::string_view key, double value) {
    put(key, value);
}

void InMemoryKeyValueStore::setInteger(std::string_view key, std::int64_t value) {
    put(key, value);
}

void InMemoryKeyValueStore::setBool(std::string_view key, bool value) {
    put(key, value);
}

void InMemoryKeyValueStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it != values_.end()) {
        values_.erase(it);
    }
}

namespace {
ProcessWide<KeyValueStore>& standardSlot() {
    static ProcessWide<KeyValueStore> slot(
        [] { return std::shared_ptr<KeyValueStore>(std::make_shared<InMemoryKeyValueStore>()); });
    return slot;
}
}  // namespace

std::shared_ptr<KeyValueStore> standardDefaults() {
    return standardSlot().get();
}

void setStandardDefaults(std::shared_ptr<KeyValueStore> store) {
    standardSlot().set(std::move(store));
}

}  // namespace nimbra::data
