#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QVariant>

#include "App/State/AccountRefresh.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/CompetingVpnWatch.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/NoticeCentre.hpp"
#include "App/State/RootState.hpp"
#include "App/State/Session.hpp"
#include "App/State/SessionController.hpp"
#include "App/State/TunnelHealth.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::app {

class AppServices;

// The application's state put together: the connection manager and the domain objects, made in
// order and wired to each other. Windows, the tray menu, the widget bridge and the headless tool
// read the parts they need. To QML it is the `appState` the windows bind to: the few values and
// actions their screens use.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(nimbra::app::RootState::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QVariant toast READ toastValue NOTIFY toastChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(qint64 unreadCount READ unreadCount NOTIFY unreadCountChanged)

public:
    // What later parts of the application plug in; each may be left empty.
    struct Hooks {
        std::function<QCoro::Task<>()> clearWebSession;
        std::function<QCoro::Task<>(std::string address)> warmFlag;
        std::function<void(const std::map<std::string, data::Json>& content)> replaceRemoteContent;
        std::function<void()> evaluateUpdateGate;
        std::function<QCoro::Task<>()> refreshLanguagePacks;
        std::function<std::string()> deviceName;
        std::function<std::vector<std::string>()> detectCompetingVpn;
        std::function<bool(const std::string& host)> resolves;
    };

    // Starts no task and sends no request. The connection manager made here asks the daemon
    // for a tunnel still running from an earlier run.
    AppState(AppServices& services, std::shared_ptr<vpn::DaemonClient> daemon,
             std::shared_ptr<vpn::DaemonRegistrar> registrar, Hooks hooks = {},
             QObject* parent = nullptr);
    ~AppState() override;

    vpn::VpnManager& vpn() { return *vpn_; }
    const vpn::VpnManager& vpn() const { return *vpn_; }
    // The texts the parts show, in the interface language of the moment they are read.
    const data::LocalizationProvider& texts() const { return texts_; }

private:
    const data::LocalizationProvider& texts_;
    std::unique_ptr<vpn::VpnManager> vpn_;

public:
    RootState root;
    Session session;
    AccountStore account;
    NoticeCentre notices;
    TunnelHealth health;
    AccountRefresh refresh;
    ConnectionController connection;
    CompetingVpnWatch competingVpn;
    SessionController sessionController;

    RootState::Phase phase() const { return root.phase(); }
    bool refreshing() const { return refresh.refreshing(); }
    qint64 unreadCount() const { return notices.unreadCount(); }
    Q_INVOKABLE void dismissToast() { root.dismissToast(); }
    Q_INVOKABLE void startBootstrap() { sessionController.startBootstrap(); }
    Q_INVOKABLE void startRefreshAllInteractive() { refresh.startRefreshAllInteractive(); }
    Q_INVOKABLE void disconnect() { connection.disconnect(); }

    // The billing flow. Its layer sits above this one, so it makes the flow (on the first ask)
    // and hands it over: the state owns it for its whole life, and it goes before the parts it
    // uses. Only the first one handed over is kept.
    QObject* billing() const { return billing_.get(); }
    void adoptBilling(std::unique_ptr<QObject> flow);

signals:
    void phaseChanged();
    void toastChanged();
    void refreshingChanged();
    void unreadCountChanged();

private:
    QVariant toastValue() const;

    // Last, so that it goes first.
    std::unique_ptr<QObject> billing_;
};

}  // namespace nimbra::app
