#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>

namespace nimbra::data {
class AppLog;
class KeyValueStore;
}  // namespace nimbra::data

namespace nimbra::vpn {
class VpnManager;
}

namespace nimbra::app {

// Other VPNs found on this machine, and the list the user muted: the home screen's banner.
class CompetingVpnWatch : public QObject {
    Q_OBJECT

public:
    struct Services {
        data::KeyValueStore& settings;
        data::AppLog& log;
        const vpn::VpnManager& vpn;
        // The interfaces of other VPNs on this machine; CompetingVPN::detect() when empty.
        std::function<std::vector<std::string>()> detect;
    };

    explicit CompetingVpnWatch(Services services, QObject* parent = nullptr);

    const std::vector<std::string>& competingVpn() const { return competingVpn_; }
    const std::vector<std::string>& competingVpnMuted() const { return competingVpnMuted_; }
    bool showsCompetingVpnBanner() const;
    // Looks again, unless the tunnel is coming up, going down or switching.
    void checkCompetingVpn();
    void muteCompetingVpn();
    // The stored mute list, cleaned of remarks (written back when cleaning changed it).
    static std::vector<std::string> loadCompetingVpnMuted(data::KeyValueStore& settings);

signals:
    void changed();
    void competingVpnChanged();
    void competingVpnMutedChanged();
    // Either list changed: the banner may come or go.
    void competingVpnBannerChanged();

private:
    void setCompetingVpn(std::vector<std::string> value);
    void setCompetingVpnMuted(std::vector<std::string> value);

    Services services_;
    std::vector<std::string> competingVpn_;
    std::vector<std::string> competingVpnMuted_;
};

}  // namespace nimbra::app
