#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "App/Data/Models/KeyValueStore.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// The server's replacements of interface texts, per language code as the server names it. An
// override is shown only when it cannot break the text: not empty, different from the built-in
// text, the same placeholders and no stray "%". Safe from any thread.
class RemoteStrings {
public:
    // What the localization asks for every text it reads by key.
    using Lookup = std::function<std::optional<std::string>(
        std::string_view key, std::string_view code, std::string_view builtin)>;

    // The "strings" member of the remote content; anything but an object with an "overrides"
    // object drops every override.
    void replace(const Json& strings);

    // The override to show instead of `builtin` for the interface language `code`: the table
    // of the code, else of its server form (no further fallback).
    std::optional<std::string> value(std::string_view key, std::string_view code,
                                     std::string_view builtin) const;
    // value() as a function; this object must outlive it.
    Lookup lookup() const;

    // The placeholders of a text ("%@", "%1$d", "%.2f" …), sorted.
    static std::vector<std::string> placeholders(std::string_view text);
    // A "%" left once every "%%" and then every placeholder is taken out.
    static bool hasStrayPercent(std::string_view text);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Table = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
    using Tables = std::unordered_map<std::string, Table, Hash, std::equal_to<>>;

    mutable std::mutex mutex_;
    Tables overrides_;
};

// The server's feature switches, kept in the settings under "remote_features" as a JSON object of
// booleans. Safe from any thread (the settings store is).
class RemoteFeatures {
public:
    static constexpr std::string_view storedKey = "remote_features";

    struct Switch {
        std::string_view key;
        bool fallback;
    };
    // The switches the application asks for, with their defaults.
    static constexpr Switch partialBonus{"partial_bonus", true};
    static constexpr Switch startNowConsent{"start_now_consent", false};
    static constexpr Switch telegramSupport{"telegram_support", true};

    explicit RemoteFeatures(KeyValueStore& settings) : settings_(settings) {}

    // Stores the switches as given (an empty set too); none removes them.
    void replace(const std::optional<std::map<std::string, bool>>& switches);
    // The stored switch; `fallback` when none is stored or the stored set holds anything but
    // booleans.
    bool isOn(std::string_view key, bool fallback) const;
    bool isOn(Switch which) const { return isOn(which.key, which.fallback); }

private:
    KeyValueStore& settings_;
};

}  // namespace nimbra::data
