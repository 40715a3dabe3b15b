/*
 * Looks up interface texts with English as the fallback, fills counts into them and maps language
 * codes to the backend's name keys. A subclass supplies the lookups, and the base class builds
 * plural() and backendNameKey() on them.
 */
#include "App/Data/Models/LocalizationProvider.hpp"

#include "App/Data/Models/TextFormat.hpp"

namespace nimbra::data {

std::string backendNameKey(std::string_view code) {
    if (code == "zh-Hant") {
        return "zh-TW";
    }
    if (code == "zh-Hans") {
        return "zh-CN";
    }
    return std::string(code);
}

std::string LocalizationProvider::plural(std::string_view key, std::int64_t count) const {
    return formatLocalized(string(key), fallbackString(key), {FormatArgument(count)});
}

std::string LocalizationProvider::backendNameKey() const {
    // The qualification is needed because the member of the same name hides the free function.
    return data::backendNameKey(code());
}

TableLocalization::TableLocalization(std::string code, Table table, Table english)
    : code_(std::move(code)), table_(std::move(table)), english_(std::move(english)) {}

std::string TableLocalization::string(std::string_view key) const {
    // An entry with an empty text still counts as found and stops the fallback.
    if (const auto it = table_.find(key); it != table_.end()) {
        return it->second;
    }
    return fallbackString(key);
}

std::string TableLocalization::code() const {
    return code_;
}

std::string TableLocalization::fallbackString(std::string_view key) const {
    if (const auto it = english_.find(key); it != english_.end()) {
        return it->second;
    }
    return std::string(key);
}

}  // namespace nimbra::data
