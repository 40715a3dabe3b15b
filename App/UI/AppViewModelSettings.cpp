// Tunnel settings that rebuild a running tunnel, and other VPNs found on the machine.
#include "App/UI/AppViewModel.hpp"

#include "App/AppServices.hpp"

namespace nimbra::app {

QCoro::Task<> AppViewModel::applySplitTunnel(data::SplitTunnel) {
    co_return;
}

void AppViewModel::setPortHopping(bool) {}

void AppViewModel::setDnsResolver(const QString&) {}

bool AppViewModel::showsCompetingVpnBanner() const {
    return false;
}

void AppViewModel::checkCompetingVpn() {}

void AppViewModel::muteCompetingVpn() {}

std::vector<std::string> AppViewModel::loadCompetingVpnMuted(const data::KeyValueStore& settings) {
    std::vector<std::string> out;
    const auto stored = settings.data(competingVpnMutedKey);
    if (!stored) return out;
    const auto json = data::Json::parse(*stored, nullptr, false);
    if (!json.is_array()) return out;
    for (const auto& item : json)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

void AppViewModel::setCompetingVpn(std::vector<std::string> value) {
    publish(competingVpn_, std::move(value), &AppViewModel::competingVpnChanged);
}

void AppViewModel::setCompetingVpnMuted(std::vector<std::string> value) {
    publish(competingVpnMuted_, std::move(value), &AppViewModel::competingVpnMutedChanged);
}

void AppViewModel::setSplitTunnelValue(data::SplitTunnel value) {
    publish(splitTunnel_, std::move(value), &AppViewModel::splitTunnelChanged);
}

}  // namespace nimbra::app
