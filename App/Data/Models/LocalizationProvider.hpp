#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace nimbra::data {

// What the records need of the application's localization: texts in the interface language and
// its code, and the English bundle. The localization subsystem installs its own implementation.
class LocalizationProvider {
public:
    virtual ~LocalizationProvider() = default;

    // The text of a key in the interface language; the key itself when nothing has an entry.
    virtual std::string string(std::string_view key) const = 0;
    // The interface language code ("en", "ru", "zh-Hans", ...).
    virtual std::string code() const = 0;
    // The text of a key in the English bundle; the key itself when it has no entry.
    virtual std::string fallbackString(std::string_view key) const = 0;
    // The key's text for a count, the count filled in. Tables without plural rules fill the
    // plain text.
    virtual std::string plural(std::string_view key, std::int64_t count) const;

    // The key of the backend's per-language name maps for the interface language.
    std::string backendNameKey() const;
};

// The backend's name-map key for a language code: "zh-TW" for "zh-Hant", "zh-CN" for "zh-Hans".
std::string backendNameKey(std::string_view code);

// A localization from fixed tables: the language's own table, then the English one, then the key.
class TableLocalization final : public LocalizationProvider {
public:
    using Table = std::map<std::string, std::string, std::less<>>;

    TableLocalization(std::string code, Table table, Table english);

    std::string string(std::string_view key) const override;
    std::string code() const override;
    std::string fallbackString(std::string_view key) const override;

private:
    std::string code_;
    Table table_;
    Table english_;
};

}  // namespace nimbra::data
