/*
 * Builds the domain objects in dependency order and ties them together. Parts made early receive
 * references to nothing that comes later; where they must act on a later part, the constructor
 * body gives them callbacks. Change signals of the parts are passed on as signals of this object,
 * which is what the QML properties listen to.
 */
#include "App/State/AppState.hpp"

#include "App/AppServices.hpp"
#include "App/Data/Models/Constants.hpp"

namespace nimbra::app {

// Members are initialised in the order the header declares them, whatever this list says, so
// moving a declaration there can hand a part a reference to something not yet constructed.
AppState::AppState(AppServices& services, std::shared_ptr<vpn::DaemonClient> daemon,
                   std::shared_ptr<vpn::DaemonRegistrar> registrar, Hooks hooks, QObject* parent)
    : QObject(parent),
      texts_(services.localization),
      vpn_(std::make_unique<vpn::VpnManager>(
          services.vpnServices(std::move(daemon), std::move(registrar), texts_))),
      root(services.clock),
      session(services, root),
      account({services, *vpn_, root, session, texts_}, {hooks.warmFlag, hooks.deviceName}),
      notices({services, root, session, account}),
      health({services, *vpn_, account}, {hooks.resolves}),
      refresh({services, root, session, account, notices, health, texts_},
              {hooks.replaceRemoteContent, hooks.evaluateUpdateGate, hooks.refreshLanguagePacks}),
      connection({services, *vpn_, root, session, account, health, texts_}),
      competingVpn({services.appSettings, services.log, *vpn_, hooks.detectCompetingVpn}),
      sessionController(
          {services, *vpn_, root, session, account, refresh, notices, health, connection, texts_},
          {hooks.clearWebSession}) {
    services.attach(*vpn_);
    services.events.noteLaunch(data::Constants::appVersion());
    // Server texts are picked in the interface language of the moment they are read; the
    // services' own localization outlives this object, as the remote content does.
    services.remoteContent.setCurrentLanguage(
        [&texts = services.localization] { return texts.code(); });
    services.errors.wipeLegacyDetailOnce();

    // The parts that sit below others reach up through these.
    account.setReactions({
        .resumeTunnel = [this, &services] { services.detach(connection.connect()); },
        .stopTunnel = [this] { connection.disconnect(); },
        .endTunnel =
            [this](std::string reason) {
                return connection.endTunnelForSubscription(std::move(reason));
            },
        .signOut = [this](bool clearRemote) { sessionController.logout(clearRemote); },
    });
    // Hands the restart task back to the caller, which can await its end, unlike resumeTunnel
    // above, which is detached.
    health.setRestart([this](std::string reason) { return connection.restartTunnel(reason); });

    QObject::connect(&root, &RootState::phaseChanged, this, &AppState::phaseChanged);
    QObject::connect(&root, &RootState::toastChanged, this, &AppState::toastChanged);
    QObject::connect(&refresh, &AccountRefresh::refreshingChanged, this,
                     &AppState::refreshingChanged);
    QObject::connect(&notices, &NoticeCentre::unreadCountChanged, this,
                     &AppState::unreadCountChanged);
}

AppState::~AppState() = default;

// A flow that comes second is destroyed with the parameter, so the caller should read billing()
// afterwards instead of keeping its own pointer.
void AppState::adoptBilling(std::unique_ptr<QObject> flow) {
    if (!billing_) billing_ = std::move(flow);
}

// Without a toast the variant is invalid, which QML reads as undefined.
QVariant AppState::toastValue() const {
    return root.toast() ? QVariant::fromValue(*root.toast()) : QVariant();
}

}  // namespace nimbra::app
