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
class QVariant;

namespace nimbra::data {

// One settings suite (the application's defaults, or the shared widget group): a QSettings INI
// file behind typed reads and writes. Safe from any thread; every write reaches the disk before
// it returns. Bytes keep their kind in the file; scalars come back as text, so a number or a
// boolean also reads as text and a numeric text as a number. A write of the value the file already
// holds (the file unchanged since this object last read or wrote it) leaves the file alone:
// every write rewrites the whole file, which holds the large sealed subscription. The file is
// created 0600 and its folder 0700 (missing parent folders too); an existing one with wider access
// is narrowed.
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
    // What identifies one version of the file: QSettings replaces it whole on every write.
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> stampOf(const QString& filePath);
    std::optional<FileStamp> stampLocked() const;
    // Whether the file already holds `value` under `key`, as far as this object can tell.
    bool holdsLocked(const QString& key, const QVariant& value) const;
    void setLocked(const QString& key, const QVariant& value);
    void syncLocked();

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    // The file as it was when last read or written here; absent after a failed write.
    std::optional<FileStamp> synced_;
};

}  // namespace nimbra::data
