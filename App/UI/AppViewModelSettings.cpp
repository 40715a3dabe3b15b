// Tunnel settings that rebuild a running tunnel, and other VPNs found on the machine.
#include <algorithm>

#include "App/AppServices.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/UI/AppViewModel.hpp"
#include "App/VPN/CompetingVPN.hpp"
#include "App/VPN/SplitTunnelRules.hpp"

namespace nimbra::app {

using Kind = vpn::Connection::State;

// An unset key reads as the default id, so choosing the default before any other choice counts as
// no change and writes nothing. connect() reads this getter too and keeps the result in
// appliedDnsId_ for later comparison.
std::string AppViewModel::dnsResolverId() const {
    return app_.settings->string(dnsResolverKey).value_or(data::DnsCatalog::kDefaultId);
}

QString AppViewModel::dnsResolverIdText() const {
    return QString::fromStdString(dnsResolverId());
}

bool AppViewModel::portHopping() const {
    return app_.settings->boolean(portHoppingKey).value_or(false);
}

// The rules are stored before the reconnect because connect() takes them from the settings, not
// from this argument. If a connect is still under way, nothing is restarted here: connect()
// compares the fingerprints itself once it is up.
QCoro::Task<> AppViewModel::applySplitTunnel(data::SplitTunnel split) {
    vpn::SplitTunnelRules::setStored(*app_.settings, split);
    setSplitTunnelValue(split);
    // The same effect (another order, another list while off) needs no new tunnel.
    if (tunnelConnected() && vpn::SplitTunnelRules::fingerprint(split) != appliedSplitFingerprint_)
        co_await reconnectTunnel();
}

// Stores and signals without touching the tunnel; setPortHopping adds the restart.
void AppViewModel::storePortHopping(bool on) {
    if (on == portHopping()) return;
    app_.settings->setBool(portHoppingKey, on);
    emit tunnelSettingsChanged();
    emit changed();
}

void AppViewModel::setPortHopping(bool on) {
    // This has to be tested before storing. Afterwards both values are equal, and a repeated
    // choice would restart the tunnel for nothing.
    if (on == portHopping()) return;
    storePortHopping(on);
    if (tunnelConnected() && selectedServerIsHysteria()) app_.detach(restartForSettings());
}

void AppViewModel::storeDnsResolver(const std::string& id) {
    if (id == dnsResolverId()) return;
    app_.settings->setString(dnsResolverKey, id);
    emit tunnelSettingsChanged();
    emit changed();
}

void AppViewModel::setDnsResolver(const QString& id) {
    const std::string value = id.toStdString();
    if (value == dnsResolverId()) return;
    storeDnsResolver(value);
    // Runs after the store, since the restart reads the resolver back from the settings.
    if (tunnelConnected()) app_.detach(restartForSettings());
}

QCoro::Task<> AppViewModel::restartForSettings() {
    const std::weak_ptr<bool> alive = alive_;
    // Raised before the old tunnel stops. restartTunnelKeepingSwitching lowers it when the last of
    // the overlapping restarts has ended.
    vpn_->setSwitching(true);
    setExternalIP(std::nullopt);
    co_await restartTunnelKeepingSwitching();
    if (alive.expired()) co_return;
    // connect() may have started a lookup already; updateExternalIP cancels the earlier sequence,
    // so the two don't both go on.
    if (tunnelConnected()) co_await updateExternalIP();
}

// The lists are compared whole and in order: with "a" muted, finding "a" and "b" shows the banner
// again.
bool AppViewModel::showsCompetingVpnBanner() const {
    return !competingVpn_.empty() && competingVpn_ != competingVpnMuted_;
}

void AppViewModel::checkCompetingVpn() {
    const auto state = vpn_->connectionState();
    // While the tunnel is changing state or switching, the last finding is kept and no detection
    // runs.
    if (state == Kind::Connecting || state == Kind::Disconnecting) return;
    if (vpn_->switching()) return;
    auto found =
        hooks_.detectCompetingVpn ? hooks_.detectCompetingVpn() : vpn::CompetingVPN::detect();
    // An unchanged finding ends here, so repeated checks don't fill the log.
    if (found == competingVpn_) return;
    if (!found.empty()) {
        std::string names;
        for (const auto& name : found) names += (names.empty() ? "" : ", ") + name;
        app_.log.write("another VPN detected: " + names);
    }
    setCompetingVpn(std::move(found));
}

namespace {

void storeMuted(data::KeyValueStore& settings, const std::vector<std::string>& list) {
    settings.setData(AppViewModel::competingVpnMutedKey, data::Json(list).dump());
}

}  // namespace

void AppViewModel::muteCompetingVpn() {
    setCompetingVpnMuted(competingVpn_);
    storeMuted(*app_.settings, competingVpnMuted_);
}

std::vector<std::string> AppViewModel::loadCompetingVpnMuted(data::KeyValueStore& settings) {
    std::vector<std::string> stored;
    if (const auto bytes = settings.data(competingVpnMutedKey)) {
        // With exceptions off, broken JSON gives a discarded value that is not an array, and the
        // list stays empty.
        const auto json = data::Json::parse(*bytes, nullptr, false);
        // One item that is not a string drops the whole list, because the conversion below would
        // throw on it.
        if (json.is_array() && std::all_of(json.begin(), json.end(),
                                           [](const auto& item) { return item.is_string(); }))
            stored = json.get<std::vector<std::string>>();
    }
    // Older entries carried a remark after the interface name.
    std::vector<std::string> cleaned;
    // "tun0 (note)" becomes "tun0"; without " (" the search gives npos and substr keeps the whole
    // entry.
    for (const auto& entry : stored) cleaned.push_back(entry.substr(0, entry.find(" (")));
    // Written back only when something was cut, so the next load finds clean entries and writes
    // nothing.
    if (cleaned != stored) storeMuted(settings, cleaned);
    return cleaned;
}

// The banner depends on both this list and the muted one, so both setters send its signal, even if
// the value stayed the same.
void AppViewModel::setCompetingVpn(std::vector<std::string> value) {
    publish(competingVpn_, std::move(value), &AppViewModel::competingVpnChanged);
    emit competingVpnBannerChanged();
}

void AppViewModel::setCompetingVpnMuted(std::vector<std::string> value) {
    publish(competingVpnMuted_, std::move(value), &AppViewModel::competingVpnMutedChanged);
    emit competingVpnBannerChanged();
}

void AppViewModel::setSplitTunnelValue(data::SplitTunnel value) {
    publish(splitTunnel_, std::move(value), &AppViewModel::splitTunnelChanged);
}

}  // namespace nimbra::app
