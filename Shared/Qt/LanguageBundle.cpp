/*
 * Builds the lookup tables of one language from the bytes of its two files. load() reads them from
 * a folder and passes the bytes to parse(), which also serves callers that read the files by other
 * means.
 */
#include "Shared/Qt/LanguageBundle.hpp"

#include "Shared/Base/PrivatePath.hpp"
#include "Shared/Qt/PropertyList.hpp"

namespace nimbra::shared {

LanguageBundle LanguageBundle::parse(std::filesystem::path directory,
                                     const std::optional<std::string>& strings,
                                     const std::optional<std::string>& plurals) {
    LanguageBundle bundle;
    bundle.directory = std::move(directory);
    if (strings) {
        if (const auto table = data::plist::parse(*strings); table && table->is_object()) {
            bundle.strings.reserve(table->size());
            for (const auto& [key, value] : table->items()) {
                if (value.is_string()) bundle.strings.emplace(key, value.get<std::string>());
            }
        }
    }
    if (plurals) {
        if (auto table = data::plist::parse(*plurals); table && table->is_object()) {
            // Taken whole, so unlike in the strings table, members of other types than text stay
            // in it.
            bundle.plurals = std::move(*table);
        }
    }
    return bundle;
}

std::optional<LanguageBundle> LanguageBundle::load(const std::filesystem::path& directory) {
    auto strings = data::PrivatePath::readFile(directory / std::string(stringsFile));
    // An unreadable strings file gives no bundle, but a malformed one still gives a bundle with an
    // empty table.
    if (!strings) return std::nullopt;
    return parse(directory, strings,
                 data::PrivatePath::readFile(directory / std::string(pluralsFile)));
}

const std::string* LanguageBundle::find(std::string_view key) const {
    const auto it = strings.find(key);
    // The pointer leads into the table, so it must not be used once this bundle is gone.
    return it == strings.end() ? nullptr : &it->second;
}

}  // namespace nimbra::shared
