#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "App/Data/Models/SplitTunnel.hpp"
#include "App/Data/Settings/SettingsKeys.hpp"

namespace nimbra::data {
class KeyValueStore;
}

namespace nimbra::app {

// The user's settings, typed, over the application's settings store: the only writer of them,
// one per application (AppServices owns it). Every read goes to the store, so a value written
// there by code not yet moved here still reads right (it announces nothing, though). A write of
// the value the setting already reads does nothing; any other is stored, then announced by the
// setting's signal. Main thread.
class AppSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool killSwitch READ killSwitch WRITE setKillSwitch NOTIFY killSwitchChanged)
    Q_PROPERTY(bool autoConnect READ autoConnect WRITE setAutoConnect NOTIFY autoConnectChanged)
    Q_PROPERTY(bool portHopping READ portHopping WRITE setPortHopping NOTIFY portHoppingChanged)
    Q_PROPERTY(QString dnsResolverId READ dnsResolverIdText WRITE setDnsResolverIdText NOTIFY
                   dnsResolverIdChanged)
    // Empty: the automatic choice.
    Q_PROPERTY(QString selectedServerId READ selectedServerIdText WRITE setSelectedServerIdText
                   NOTIFY selectedServerIdChanged)
    Q_PROPERTY(QStringList competingVpnMuted READ competingVpnMutedList WRITE
                   setCompetingVpnMutedList NOTIFY competingVpnMutedChanged)
    Q_PROPERTY(qint64 trafficNotifiedLevel READ trafficNotifiedLevel WRITE setTrafficNotifiedLevel
                   NOTIFY trafficNotifiedLevelChanged)
    Q_PROPERTY(QString dnsCheckHost READ dnsCheckHostText WRITE setDnsCheckHostText NOTIFY
                   dnsCheckHostChanged)
    Q_PROPERTY(bool startHidden READ startHidden WRITE setStartHidden NOTIFY startHiddenChanged)
    Q_PROPERTY(bool automaticUpdateChecks READ automaticUpdateChecks WRITE setAutomaticUpdateChecks
                   NOTIFY automaticUpdateChecksChanged)
    Q_PROPERTY(qint64 updateCheckInterval READ updateCheckInterval WRITE setUpdateCheckInterval
                   NOTIFY updateCheckIntervalChanged)
    Q_PROPERTY(bool menuBarExtra READ menuBarExtra WRITE setMenuBarExtra NOTIFY menuBarExtraChanged)
    // Empty: the system's language.
    Q_PROPERTY(QString language READ languageText WRITE setLanguageText NOTIFY languageChanged)

public:
    // How a setting is kept: a JSON value is compact JSON bytes.
    enum class Type { Bool, Int, String, Json };
    using Default = std::variant<bool, std::int64_t, std::string_view>;
    struct Row {
        std::string_view key;
        Type type;
        // For Json the JSON text; an absent optional string defaults to "".
        Default fallback;
        // Never written to any log.
        bool sensitive = false;
    };
    static constexpr std::string_view defaultDnsCheckHost = "dns.google";
    static constexpr std::int64_t defaultUpdateInterval = 86400;

    // Every user setting, one row each.
    static const std::array<Row, 14>& table();
    static const Row* row(std::string_view key);

    explicit AppSettings(std::shared_ptr<data::KeyValueStore> store, QObject* parent = nullptr);
    ~AppSettings() override;
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    bool killSwitch() const;
    void setKillSwitch(bool on);
    bool autoConnect() const;
    void setAutoConnect(bool on);
    bool portHopping() const;
    void setPortHopping(bool on);
    std::string dnsResolverId() const;
    void setDnsResolverId(const std::string& id);
    std::optional<std::string> selectedServerId() const;
    void setSelectedServerId(const std::optional<std::string>& id);
    // Older entries carried a remark after the interface name; it never reads back.
    std::vector<std::string> competingVpnMuted() const;
    void setCompetingVpnMuted(const std::vector<std::string>& names);
    std::int64_t trafficNotifiedLevel() const;
    void setTrafficNotifiedLevel(std::int64_t level);
    std::string dnsCheckHost() const;
    void setDnsCheckHost(const std::string& host);
    // Only a stored false turns it off: absent, a value of another kind or a stored number 0
    // (the settings file reads numbers as booleans too) leaves it on.
    bool startHidden() const;
    void setStartHidden(bool on);
    data::SplitTunnel splitTunnel() const;
    void setSplitTunnel(const data::SplitTunnel& set);
    bool automaticUpdateChecks() const;
    void setAutomaticUpdateChecks(bool on);
    // Seconds as stored; the update engine applies its minimum.
    std::int64_t updateCheckInterval() const;
    void setUpdateCheckInterval(std::int64_t seconds);
    bool menuBarExtra() const;
    void setMenuBarExtra(bool on);
    std::string language() const;
    void setLanguage(const std::string& code);

    QString dnsResolverIdText() const;
    void setDnsResolverIdText(const QString& id);
    QString selectedServerIdText() const;
    void setSelectedServerIdText(const QString& id);
    QStringList competingVpnMutedList() const;
    void setCompetingVpnMutedList(const QStringList& names);
    QString dnsCheckHostText() const;
    void setDnsCheckHostText(const QString& host);
    QString languageText() const;
    void setLanguageText(const QString& code);

signals:
    void killSwitchChanged();
    void autoConnectChanged();
    void portHoppingChanged();
    void dnsResolverIdChanged();
    void selectedServerIdChanged();
    void competingVpnMutedChanged();
    void trafficNotifiedLevelChanged();
    void dnsCheckHostChanged();
    void startHiddenChanged();
    void splitTunnelChanged();
    void automaticUpdateChecksChanged();
    void updateCheckIntervalChanged();
    void menuBarExtraChanged();
    void languageChanged();

private:
    bool boolean(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::string text(std::string_view key) const;
    void writeBool(std::string_view key, bool value, void (AppSettings::*changed)());
    void writeInt(std::string_view key, std::int64_t value, void (AppSettings::*changed)());
    void writeText(std::string_view key, const std::string& value, void (AppSettings::*changed)());

    std::shared_ptr<data::KeyValueStore> store_;
};

}  // namespace nimbra::app
