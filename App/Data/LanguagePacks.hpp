#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include "App/Data/Localization.hpp"
#include "App/Data/Models/LanguagePack.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::core {
class Clock;
}

namespace nimbra::shared {
class LanguagePackStore;
}

namespace nimbra::data {

class AppLog;
class ApiOperations;

// The interface languages the backend offers as packs: the catalogue, the download of a chosen
// pack, the check of every text against the shipped English texts, the install into the pack
// store, and the quiet refresh of installed packs whose version changed. Main thread only.
class LanguagePacks final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList available READ availableCodes NOTIFY availableChanged)
    Q_PROPERTY(QString loading READ loadingCode NOTIFY loadingChanged)
    Q_PROPERTY(QString failed READ failedCode NOTIFY failedChanged)

public:
    struct Available {
        std::string code;
        std::string name;
        bool rtl = false;
        std::string version;
        bool operator==(const Available&) const = default;
    };

    struct Services {
        AppLog& log;
        core::Clock& clock;
        const shared::LanguagePackStore& store;
        Localization& localization;
        ApiOperations& operations;
        // Constants::appVersion unless a test gives another.
        std::function<std::string()> appVersion = {};
    };

    // The plural categories a pack may give, in this order.
    static const std::vector<std::string>& pluralForms();
    static constexpr auto downloadLimit = std::chrono::seconds(20);

    explicit LanguagePacks(Services services, QObject* parent = nullptr);
    ~LanguagePacks() override;

    const std::vector<Available>& available() const { return available_; }
    const std::optional<std::string>& loading() const { return loading_; }
    const std::optional<std::string>& failed() const { return failed_; }

    // Never fails: a failed request keeps the last list. Then re-downloads, one after another,
    // installed packs whose offered version differs.
    QCoro::Task<> refreshList();
    std::vector<PickerOption> pickerOptions() const;
    // Returns at once; a pack not yet installed is downloaded first.
    void choose(const std::string& code);
    // Whether the pack was installed. A silent download touches neither `loading` nor `failed`.
    QCoro::Task<bool> download(Available pack, bool silent);

    // The texts whose key English has, non-empty, without "<" or ">", with English's placeholders
    // and no stray "%".
    static std::map<std::string, std::string> validStrings(
        const std::map<std::string, std::string>& strings,
        const std::map<std::string, std::string>& english);
    // The pack's plural entries built on English's (format key and variable kept).
    static Json stringsdict(
        const std::map<std::string, std::map<std::string, std::string>>& plurals,
        const Json& english);
    bool install(const LanguagePackPayload& payload, const Available& item) const;

    // The English tables of `resources`: empty when missing or unreadable (any non-text value
    // empties the strings).
    static std::map<std::string, std::string> englishStrings(
        const std::filesystem::path& resources);
    static Json englishPlurals(const std::filesystem::path& resources);

    QStringList availableCodes() const;
    QString loadingCode() const;
    QString failedCode() const;

signals:
    void availableChanged();
    void loadingChanged();
    void failedChanged();

private:
    void setLoading(std::optional<std::string> code);
    void setFailed(std::optional<std::string> code);

    Services services_;
    std::vector<Available> available_;
    std::optional<std::string> loading_;
    std::optional<std::string> failed_;
    // Counts the user's choices: a download switches the language only when no other choice
    // came after the one that started it.
    std::uint64_t choices_ = 0;
    // Ends the choices' downloads that still run when this object goes.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbra::data
