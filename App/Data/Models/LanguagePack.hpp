#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// What one language pack may bring at most; far above a complete table, far below harm.
inline constexpr std::size_t maxLanguagePackBytes = 2 * 1024 * 1024;
inline constexpr std::size_t maxLanguagePackKeys = 5000;

// One interface language the backend offers as a downloadable pack.
struct AppLanguageItem {
    std::string code;
    // The code when the reply names none.
    std::string name;
    std::optional<bool> rtl;
    // A text, or an integer written in decimal; "0" otherwise.
    std::string version;
    std::optional<std::int64_t> size;
    std::optional<std::string> minAppVersion;

    static AppLanguageItem decode(const Json& json);
    bool operator==(const AppLanguageItem&) const = default;
};

// The reply of the language list: items that do not decode are dropped one by one.
struct AppLanguagesResponse {
    std::vector<AppLanguageItem> languages;

    static AppLanguagesResponse decode(const Json& json);
    bool operator==(const AppLanguagesResponse&) const = default;
};

// One downloaded language pack.
struct LanguagePackPayload {
    std::string code;
    // A text, or an integer written in decimal; empty otherwise.
    std::string version;
    // Empty when any value is not a text.
    std::map<std::string, std::string> strings;
    // key -> plural category -> text; empty when malformed.
    std::map<std::string, std::map<std::string, std::string>> plurals;

    static LanguagePackPayload decode(const Json& json);
    bool operator==(const LanguagePackPayload&) const = default;
};

}  // namespace nimbra::data
