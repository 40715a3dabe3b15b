#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QObject>

#include "App/Data/Crypto/Pkce.hpp"
#include "App/State/AccountRefresh.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/NoticeCentre.hpp"
#include "App/State/RootState.hpp"
#include "App/State/Session.hpp"
#include "App/State/TunnelHealth.hpp"

namespace nimbra::vpn {
class VpnManager;
}

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::app {

class AppServices;

// The session's course: start-up from the stored session, sign-in, and sign-out with everything
// of the user forgotten.
class SessionController : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Removes the embedded web pages' cookies and storage (sign-out).
        std::function<QCoro::Task<>()> clearWebSession;
    };
    struct Services {
        AppServices& app;
        vpn::VpnManager& vpn;
        RootState& root;
        Session& session;
        AccountStore& account;
        AccountRefresh& refresh;
        NoticeCentre& notices;
        TunnelHealth& health;
        ConnectionController& connection;
        const data::LocalizationProvider& texts;
    };

    SessionController(Services services, Hooks hooks, QObject* parent = nullptr);
    ~SessionController() override;

    // Decides between sign-in, main (online or from the cache) and the session-error screen.
    QCoro::Task<> bootstrap();
    void startBootstrap();
    // Nothing on success, else the error code to show. A session the keyring could not take
    // still succeeds: it is kept for this run, and a warning says so.
    QCoro::Task<std::optional<std::string>> completeOAuth(data::PkceRequest pkce, std::string code);
    // Returns at once; the sign-out goes on in a task and ends in phase Auth.
    void logout(bool clearRemote);
    void finishLogout();

private:
    QCoro::Task<> signOut();

    AppServices& app_;
    vpn::VpnManager& vpn_;
    RootState& root_;
    Session& session_;
    AccountStore& account_;
    AccountRefresh& refresh_;
    NoticeCentre& notices_;
    TunnelHealth& health_;
    ConnectionController& connection_;
    const data::LocalizationProvider& texts_;
    Hooks hooks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbra::app
