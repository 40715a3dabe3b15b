/*
 * Loads one language's strings and plural rules from a folder into a bundle for lookup by key.
 * load reads the two files and hands their text to parse, which can also be called directly with
 * text already in memory. find then searches the plain strings only.
 */
#include "Shared/LanguageBundle.hpp"

#include <fstream>
#include <sstream>

#include "App/Data/Models/PropertyList.hpp"

namespace nimbra::shared {

namespace {

std::optional<std::string> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

}  // namespace

LanguageBundle LanguageBundle::parse(std::filesystem::path directory,
                                     const std::optional<std::string>& strings,
                                     const std::optional<std::string>& plurals) {
    LanguageBundle bundle;
    bundle.directory = std::move(directory);
    if (strings) {
        // Text that does not parse to a dictionary leaves the table empty instead of failing, and
        // entries whose value is not a string are skipped.
        if (const auto table = data::plist::parse(*strings); table && table->is_object()) {
            bundle.strings.reserve(table->size());
            for (const auto& [key, value] : table->items()) {
                if (value.is_string()) bundle.strings.emplace(key, value.get<std::string>());
            }
        }
    }
    if (plurals) {
        if (auto table = data::plist::parse(*plurals); table && table->is_object()) {
            bundle.plurals = std::move(*table);
        }
    }
    return bundle;
}

std::optional<LanguageBundle> LanguageBundle::load(const std::filesystem::path& directory) {
    auto strings = readAll(directory / std::string(stringsFile));
    // The strings file is required; a missing plurals file just leaves plurals unset.
    if (!strings) return std::nullopt;
    return parse(directory, strings, readAll(directory / std::string(pluralsFile)));
}

// The pointer leads into the bundle's own table, so it is valid only while the bundle lives and
// keeps that entry.
const std::string* LanguageBundle::find(std::string_view key) const {
    const auto it = strings.find(key);
    return it == strings.end() ? nullptr : &it->second;
}

}  // namespace nimbra::shared
