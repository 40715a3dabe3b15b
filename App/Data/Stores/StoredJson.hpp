#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Models/JsonCoding.hpp"
#include "App/Data/Models/KeyValueStore.hpp"

namespace nimbra::data {

// Records kept as compact JSON bytes. Stores never throw: a value that cannot be encoded gives
// absent, bytes that do not decode give absent.

template <class T> std::optional<std::string> encodeJson(const T& value) {
    try {
        return compactText(encodeValue(value));
    } catch (const EncodeError&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

template <class T> std::optional<T> decodeJson(std::string_view bytes) {
    const Json json = Json::parse(bytes, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
        return decodeValue<T>(json);
    } catch (const DecodeError&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

// Stores the JSON under `key`; false (and nothing stored) when the value cannot be encoded.
template <class T> bool saveJson(KeyValueStore& defaults, std::string_view key, const T& value) {
    const auto bytes = encodeJson(value);
    if (!bytes) return false;
    defaults.setData(key, *bytes);
    return true;
}

template <class T> std::optional<T> loadJson(const KeyValueStore& defaults, std::string_view key) {
    const auto bytes = defaults.data(key);
    if (!bytes) return std::nullopt;
    return decodeJson<T>(*bytes);
}

}  // namespace nimbra::data
