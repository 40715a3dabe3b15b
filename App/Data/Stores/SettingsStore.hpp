#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

class QSettings;

namespace nimbra::data {

// One settings suite (the "user defaults" of the application, or the shared widget group): a
// QSettings file behind typed reads and writes. Safe to use from any thread; every write is
// flushed to disk before it returns.
class SettingsStore {
public:
    explicit SettingsStore(const QString& filePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The application's own suite at $XDG_CONFIG_HOME/eu.nimbra-vpn.mac/eu.nimbra-vpn.mac.conf.
    static SettingsStore& standard();
    static QString standardPath();

    QString filePath() const;

    bool contains(std::string_view key) const;
    // Each typed read gives absent when the key is missing or holds a value of another kind.
    std::optional<std::string> data(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;

    void setData(std::string_view key, std::string_view bytes);
    void setText(std::string_view key, std::string_view value);
    void setNumber(std::string_view key, double value);
    void setInteger(std::string_view key, std::int64_t value);
    void setBoolean(std::string_view key, bool value);
    void remove(std::string_view key);

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace nimbra::data
