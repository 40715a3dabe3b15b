#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "Shared/Qt/LanguageBundle.hpp"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class PluralRules;
U_NAMESPACE_END

namespace nimbra::shared {
class LanguagePackStore;
}

namespace nimbra::app {
class AppSettings;
}

namespace nimbra::data {

class KeyValueStore;

struct LanguageRow {
    std::string code;
    std::string title;
    bool operator==(const LanguageRow&) const = default;
};

struct PickerOption {
    std::string code;
    std::string title;
    bool downloaded = false;
    bool operator==(const PickerOption&) const = default;
};

// Texts by key in the interface language: the built-in tables of the resources folder (one
// "<code>.lproj" per language), downloaded packs, English, then the key; server overrides may
// replace a plain text. Lives on the main thread; string/plural/code may be read from any thread.
class Localization final : public QObject, public LocalizationProvider {
    Q_OBJECT
    Q_PROPERTY(QString code READ currentCode NOTIFY codeChanged)
    Q_PROPERTY(QString title READ currentTitle NOTIFY codeChanged)

public:
    // The platform's copy of the choice, kept beside the user's own one.
    static constexpr std::string_view languagesKey = "AppleLanguages";
    static constexpr std::string_view textDirectionKey = "AppleTextDirection";

    // The override to show instead of a built-in text (key, interface code, built-in text).
    using Overrides = std::function<std::optional<std::string>(
        std::string_view key, std::string_view code, std::string_view builtin)>;

    struct Services {
        // The platform's language list and text direction.
        KeyValueStore& settings;
        // The user's language choice.
        app::AppSettings& choices;
        const shared::LanguagePackStore& packs;
        std::filesystem::path resources;
        // Empty: no overrides.
        Overrides overrides;
        // The system's preferred language identifiers, best first.
        std::vector<std::string> preferredLanguages = systemPreferredLanguages();
    };

    explicit Localization(Services services, QObject* parent = nullptr);
    ~Localization() override;

    // The 39 languages the application knows, in picker order.
    static const std::vector<LanguageRow>& builtinTable();
    // The folder of the built-in tables: "../share/nimbra-vpn/Localization" beside the
    // executable's folder once installed, else the build tree's copy.
    static std::filesystem::path resourcesFolder(const std::filesystem::path& executableFolder);
    // $LANGUAGE (a colon-separated list) first, then the system locale's interface languages.
    static std::vector<std::string> systemPreferredLanguages();
    // A system identifier ("zh_TW", "iw-IL") as a catalogue code ("zh-Hant", "he").
    static std::optional<std::string> catalogCode(std::string_view identifier);

    // The rows of builtinTable() whose folder ships.
    const std::vector<LanguageRow>& supported() const { return supported_; }
    // The folder of the built-in tables ("<code>.lproj" each).
    const std::filesystem::path& resources() const { return resources_; }
    bool isBuiltin(std::string_view code) const;
    std::string systemDefault() const;
    // The installed pack's flag, else the language's script direction.
    bool isRightToLeft(std::string_view code) const;
    // Built-in rows in table order, packs (installed, then offered) merged in by title.
    std::vector<PickerOption> pickerOptions(
        const std::vector<std::pair<std::string, std::string>>& available) const;

    std::string string(std::string_view key) const override;
    std::string code() const override;
    std::string fallbackString(std::string_view key) const override;
    // The key's plural text for count under the interface language's plural rules.
    std::string plural(std::string_view key, std::int64_t count) const override;
    std::string title() const;

    void set(std::string_view code);
    // After the current language's pack was installed again.
    void reloadBundle();
    // The layout direction the application runs in, fixed at start.
    bool layoutRightToLeft() const { return layoutRightToLeft_; }

    QString currentCode() const { return QString::fromStdString(code()); }
    QString currentTitle() const { return QString::fromStdString(title()); }

signals:
    void codeChanged();
    // The new language's direction differs from the running one: offer a restart.
    void restartSuggested();

private:
    struct Current;

    std::shared_ptr<const shared::LanguageBundle> bundleFor(const std::string& code);
    std::shared_ptr<const Current> makeCurrent(const std::string& code);
    void applySystemLanguage(const std::string& code);
    std::optional<std::string> pluralIn(const shared::LanguageBundle& bundle,
                                        const icu::PluralRules* rules, std::string_view key,
                                        std::int64_t count) const;

    KeyValueStore& settings_;
    app::AppSettings& choices_;
    const shared::LanguagePackStore& packs_;
    const std::filesystem::path resources_;
    const Overrides overrides_;
    const std::vector<std::string> preferred_;
    std::vector<LanguageRow> supported_;
    std::shared_ptr<const shared::LanguageBundle> english_;
    std::map<std::string, std::shared_ptr<const shared::LanguageBundle>, std::less<>> builtins_;
    std::atomic<std::shared_ptr<const Current>> current_;
    bool layoutRightToLeft_ = false;
};

}  // namespace nimbra::data
