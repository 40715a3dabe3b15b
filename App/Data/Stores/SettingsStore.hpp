#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "App/Data/Models/KeyValueStore.hpp"

class QSettings;

namespace nimbra::data {

// One settings suite (the application's defaults, or the shared widget group): a QSettings INI
// file behind typed reads and writes. Safe from any thread; every write reaches the disk before
// it returns. Bytes keep their kind in the file; scalars come back as text, so a number or a
// boolean also reads as text and a numeric text as a number. The file is created 0600 and its
// folder 0700 (missing parent folders too); an existing one with wider access is narrowed.
class SettingsStore final : public KeyValueStore {
public:
    explicit SettingsStore(const QString& filePath);
    ~SettingsStore() override;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The application's own suite at $XDG_CONFIG_HOME/eu.nimbra-vpn.mac/eu.nimbra-vpn.mac.conf;
    // the application installs it with setStandardDefaults().
    static std::shared_ptr<SettingsStore> standard();
    static QString standardPath();

    QString filePath() const;

    bool contains(std::string_view key) const override;
    std::optional<std::string> data(std::string_view key) const override;
    std::optional<std::string> string(std::string_view key) const override;
    std::optional<double> doubleValue(std::string_view key) const override;
    std::optional<std::int64_t> integer(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;

    void setData(std::string_view key, std::string_view bytes) override;
    void setString(std::string_view key, std::string_view value) override;
    void setDouble(std::string_view key, double value) override;
    void setInteger(std::string_view key, std::int64_t value) override;
    void setBool(std::string_view key, bool value) override;
    void remove(std::string_view key) override;

private:
    void syncLocked();

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace nimbra::data
