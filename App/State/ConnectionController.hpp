#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "App/Data/Models/SplitTunnel.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/RootState.hpp"
#include "App/State/Session.hpp"
#include "App/State/TunnelHealth.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::app {

class AppServices;

// Connect, the user's stop, the server choice and its switch, and the tunnel settings that
// rebuild a running tunnel: the only producer of tunnel configurations.
class ConnectionController : public QObject {
    Q_OBJECT

public:
    struct Services {
        AppServices& app;
        vpn::VpnManager& vpn;
        RootState& root;
        Session& session;
        AccountStore& account;
        TunnelHealth& health;
        const data::LocalizationProvider& texts;
    };

    explicit ConnectionController(Services services, QObject* parent = nullptr);
    ~ConnectionController() override;

    // Every restart ends in a fresh connect().
    QCoro::Task<> connect();
    void startConnect();
    // The user's stop: every connect path still waiting gives up.
    void disconnect();
    std::int64_t stopRequests() const { return stopRequests_; }
    // The subscription ended while the tunnel ran: held by the kill switch when it is on.
    QCoro::Task<> endTunnelForSubscription(std::string reason);

    // Stores the choice (absent: Automatic) and switches a running tunnel to it.
    void selectServer(std::optional<std::string> id);
    // Restarts the tunnel for `reason`, connecting anew unless the user stopped meanwhile.
    QCoro::Task<> restartTunnel(std::string reason);
    // The subscription is refreshed first; a gate found then ends the tunnel instead.
    QCoro::Task<> reconnectTunnel();
    void startReconnectTunnel();

    // ---- tunnel settings ----
    const data::SplitTunnel& splitTunnel() const { return splitTunnel_; }
    const std::string& appliedSplitFingerprint() const { return appliedSplitFingerprint_; }
    QCoro::Task<> applySplitTunnel(data::SplitTunnel split);
    void setPortHopping(bool on);
    void setDnsResolver(const QString& id);
    // For the next connection only: a running tunnel keeps what it was built with.
    void storeDnsResolver(const std::string& id);
    void storePortHopping(bool on);
    std::string dnsResolverId() const;
    bool portHopping() const;

signals:
    void changed();
    void splitTunnelChanged();
    // "dns_resolver_id" or "port_hopping" changed.
    void tunnelSettingsChanged();

private:
    bool tunnelConnected() const;
    // A stored setting differs from what the running tunnel was built with.
    bool tunnelSettingsDiffer() const;
    // The settings restart: the tunnel rebuilt, the exit address looked up.
    QCoro::Task<> restartForSettings();
    QCoro::Task<> switchServer();
    // The restart's steps: `prepare` first, then a connect unless a stop came since `stops`.
    vpn::VpnManager::RestartSteps restartSteps(std::function<QCoro::Task<bool>()> prepare = {});

    AppServices& app_;
    vpn::VpnManager& vpn_;
    RootState& root_;
    Session& session_;
    AccountStore& account_;
    TunnelHealth& health_;
    const data::LocalizationProvider& texts_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    data::SplitTunnel splitTunnel_;
    std::string appliedSplitFingerprint_;
    std::int64_t stopRequests_ = 0;
    // What the last configuration was built with, besides the split fingerprint.
    std::string appliedDnsId_;
    bool appliedPortHopping_ = false;
    // Outbound keys naming local files, each written to the log once.
    std::set<std::string> droppedKeysLogged_;
};

}  // namespace nimbra::app
