#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Models/KeyValueStore.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// Records kept as compact JSON bytes under a settings key. Nothing here throws.

// Stores the JSON under `key`; false (and nothing stored) when the value cannot be encoded.
template <class T>
bool saveJson(KeyValueStore& defaults, std::string_view key, const T& value) {
    const auto bytes = encodeJsonText(value);
    if (!bytes) return false;
    defaults.setData(key, *bytes);
    return true;
}

template <class T>
std::optional<T> loadJson(const KeyValueStore& defaults, std::string_view key) {
    const auto bytes = defaults.data(key);
    if (!bytes) return std::nullopt;
    return decodeJsonText<T>(*bytes);
}

}  // namespace nimbra::data
