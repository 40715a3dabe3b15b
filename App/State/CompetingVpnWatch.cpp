/*
 * Keeps the list of other VPNs found last and compares it with the muted list in the settings.
 * checkCompetingVpn refreshes the first, muteCompetingVpn copies it into the second, and the
 * banner shows while the two differ.
 */
#include "App/State/CompetingVpnWatch.hpp"

#include <algorithm>

#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/VPN/CompetingVPN.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::app {

CompetingVpnWatch::CompetingVpnWatch(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // A mute stored anywhere is the mute the banner follows.
    QObject::connect(&services_.settings, &AppSettings::competingVpnMutedChanged, this, [this] {
        emit competingVpnMutedChanged();
        emit changed();
        emit competingVpnBannerChanged();
    });
}

std::vector<std::string> CompetingVpnWatch::competingVpnMuted() const {
    return services_.settings.competingVpnMuted();
}

bool CompetingVpnWatch::showsCompetingVpnBanner() const {
    // The whole lists are compared, order included: with "a" muted, finding "a" and "b" brings the
    // banner back.
    return !competingVpn_.empty() && competingVpn_ != competingVpnMuted();
}

void CompetingVpnWatch::checkCompetingVpn() {
    const auto status = services_.vpn.status();
    using Status = vpn::VpnManager::Status;
    // The previous list stands until a check made outside these transitions.
    if (status == Status::Connecting || status == Status::Disconnecting ||
        status == Status::Switching)
        return;
    auto found = services_.detect ? services_.detect() : vpn::CompetingVPN::detect();
    // An unchanged result ends here, so repeated checks neither fill the log nor signal. A list
    // that became empty is still stored and signalled.
    if (found == competingVpn_) return;
    if (!found.empty()) {
        std::string names;
        for (const auto& name : found) names += (names.empty() ? "" : ", ") + name;
        services_.log.write("another VPN detected: " + names);
    }
    setCompetingVpn(std::move(found));
}

void CompetingVpnWatch::muteCompetingVpn() {
    services_.settings.setCompetingVpnMuted(competingVpn_);
}

void CompetingVpnWatch::setCompetingVpn(std::vector<std::string> value) {
    competingVpn_ = std::move(value);
    emit competingVpnChanged();
    emit changed();
    emit competingVpnBannerChanged();
}

}  // namespace nimbra::app
