#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::shared {

// The string tables of one language, parsed once: "Localizable.strings" (key → text) and
// "Localizable.stringsdict" (key → plural entry) of one ".lproj" folder.
struct LanguageBundle {
    // Lookups by string_view without building a string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Table = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

    static constexpr std::string_view stringsFile = "Localizable.strings";
    static constexpr std::string_view pluralsFile = "Localizable.stringsdict";

    std::filesystem::path directory;
    // Members whose value is no text are left out.
    Table strings;
    // An object; empty when the file is missing or malformed.
    data::Json plurals = data::Json::object();

    // From the two files' bytes: a malformed file gives an empty table.
    static LanguageBundle parse(std::filesystem::path directory,
                                const std::optional<std::string>& strings,
                                const std::optional<std::string>& plurals);
    // A built-in folder of the application's resources; absent without its strings file.
    static std::optional<LanguageBundle> load(const std::filesystem::path& directory);

    // The text of a key; absent when the table has none.
    const std::string* find(std::string_view key) const;
};

}  // namespace nimbra::shared
