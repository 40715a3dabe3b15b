#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>

namespace nimbra::data {
class AppLog;
}  // namespace nimbra::data

namespace nimbra::vpn {
class VpnManager;
}

namespace nimbra::app {

class AppSettings;

// Other VPNs found on this machine, and the list the user muted: the home screen's banner.
class CompetingVpnWatch : public QObject {
    Q_OBJECT

public:
    struct Services {
        AppSettings& settings;
        data::AppLog& log;
        const vpn::VpnManager& vpn;
        // The interfaces of other VPNs on this machine; CompetingVPN::detect() when empty.
        std::function<std::vector<std::string>()> detect;
    };

    explicit CompetingVpnWatch(Services services, QObject* parent = nullptr);

    const std::vector<std::string>& competingVpn() const { return competingVpn_; }
    std::vector<std::string> competingVpnMuted() const;
    bool showsCompetingVpnBanner() const;
    // Looks again, unless the tunnel is coming up, going down or switching.
    void checkCompetingVpn();
    void muteCompetingVpn();

signals:
    void changed();
    void competingVpnChanged();
    void competingVpnMutedChanged();
    // Either list changed: the banner may come or go.
    void competingVpnBannerChanged();

private:
    void setCompetingVpn(std::vector<std::string> value);

    Services services_;
    std::vector<std::string> competingVpn_;
};

}  // namespace nimbra::app
