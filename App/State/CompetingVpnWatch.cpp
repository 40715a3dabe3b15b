#include "App/State/CompetingVpnWatch.hpp"

#include <algorithm>

#include "App/Data/Models/JsonCoding.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/State/SettingKeys.hpp"
#include "App/VPN/CompetingVPN.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::app {

namespace {

void storeMutedVpns(data::KeyValueStore& settings, const std::vector<std::string>& list) {
    settings.setData(keys::competingVpnMuted, data::Json(list).dump());
}

}  // namespace

CompetingVpnWatch::CompetingVpnWatch(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      competingVpnMuted_(loadCompetingVpnMuted(services_.settings)) {}

bool CompetingVpnWatch::showsCompetingVpnBanner() const {
    return !competingVpn_.empty() && competingVpn_ != competingVpnMuted_;
}

void CompetingVpnWatch::checkCompetingVpn() {
    const auto status = services_.vpn.status();
    using Status = vpn::VpnManager::Status;
    if (status == Status::Connecting || status == Status::Disconnecting ||
        status == Status::Switching)
        return;
    auto found = services_.detect ? services_.detect() : vpn::CompetingVPN::detect();
    if (found == competingVpn_) return;
    if (!found.empty()) {
        std::string names;
        for (const auto& name : found) names += (names.empty() ? "" : ", ") + name;
        services_.log.write("another VPN detected: " + names);
    }
    setCompetingVpn(std::move(found));
}

void CompetingVpnWatch::muteCompetingVpn() {
    setCompetingVpnMuted(competingVpn_);
    storeMutedVpns(services_.settings, competingVpnMuted_);
}

std::vector<std::string> CompetingVpnWatch::loadCompetingVpnMuted(data::KeyValueStore& settings) {
    std::vector<std::string> stored;
    if (const auto bytes = settings.data(keys::competingVpnMuted)) {
        const auto json = data::Json::parse(*bytes, nullptr, false);
        if (json.is_array() && std::all_of(json.begin(), json.end(),
                                           [](const auto& item) { return item.is_string(); }))
            stored = json.get<std::vector<std::string>>();
    }
    // Older entries carried a remark after the interface name.
    std::vector<std::string> cleaned;
    for (const auto& entry : stored) cleaned.push_back(entry.substr(0, entry.find(" (")));
    if (cleaned != stored) storeMutedVpns(settings, cleaned);
    return cleaned;
}

void CompetingVpnWatch::setCompetingVpn(std::vector<std::string> value) {
    competingVpn_ = std::move(value);
    emit competingVpnChanged();
    emit changed();
    emit competingVpnBannerChanged();
}

void CompetingVpnWatch::setCompetingVpnMuted(std::vector<std::string> value) {
    competingVpnMuted_ = std::move(value);
    emit competingVpnMutedChanged();
    emit changed();
    emit competingVpnBannerChanged();
}

}  // namespace nimbra::app
