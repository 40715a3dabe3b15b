// Connect, disconnect and the server choice: the only producer of tunnel configurations.
#include "App/UI/AppViewModel.hpp"

#include "App/AppServices.hpp"
#include "App/VPN/SplitTunnelRules.hpp"

namespace nimbra::app {

QCoro::Task<> AppViewModel::connect() {
    const std::weak_ptr<bool> alive = alive_;
    const auto servers = tunnelServers();
    if (servers.empty()) co_return;
    vpn::TunnelConfig config;
    config.servers = servers;
    config.selectedServerId = selectedServerId_;
    config.split = splitTunnel_;
    appliedSplitFingerprint_ = vpn::SplitTunnelRules::fingerprint(splitTunnel_);
    co_await vpn_->connect(std::move(config));
    if (alive.expired()) co_return;
}

void AppViewModel::startConnect() {
    app_.detach(connect());
}

void AppViewModel::disconnect() {
    ++stopRequests_;
    vpn_->disconnect(false);
}

void AppViewModel::selectServer(std::optional<std::string> id) {
    if (id)
        app_.settings->setString(selectedServerKey, *id);
    else
        app_.settings->remove(selectedServerKey);
    setSelectedServerId(std::move(id));
}

void AppViewModel::selectServerId(const QString& id) {
    selectServer(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
}

QCoro::Task<> AppViewModel::restartTunnelKeepingSwitching() {
    co_return;
}

QCoro::Task<> AppViewModel::reconnectTunnel() {
    co_return;
}

void AppViewModel::startReconnectTunnel() {
    app_.detach(reconnectTunnel());
}

void AppViewModel::warmFlags(const data::SubscriptionResponse& subscription) {
    if (hooks_.warmFlags) hooks_.warmFlags(subscription);
}

}  // namespace nimbra::app
