/*
 * Starts, stops and rebuilds the tunnel from the account data and the stored settings. connect()
 * is the one place that builds a configuration, and it records the DNS, port-hopping and
 * split-tunnel values it used so that later changes can be measured against them. Restarts hand
 * VpnManager a reconnect step that comes back to connect(). Two guards run through the coroutines:
 * a weak_ptr to alive_ tells whether the controller still exists after a wait, and stopRequests_,
 * raised by each stop, tells whether the work is still wanted.
 */
#include "App/State/ConnectionController.hpp"

#include "App/AppServices.hpp"
#include "App/Core/Completion.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/State/Texts.hpp"
#include "App/VPN/SplitTunnelRules.hpp"
#include "Shared/Base/Text.hpp"

namespace nimbra::app {

using Kind = vpn::Connection::State;

namespace {

// Resumes on a later turn of the event loop.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { core::detail::resumeLater(handle); }
    void await_resume() const noexcept {}
};

QCoro::Task<> nextTurn() {
    NextTurn turn;
    co_await turn;
}

}  // namespace

// The fingerprint is computed from splitTunnel_, so that member has to be declared before
// appliedSplitFingerprint_.
ConnectionController::ConnectionController(Services services, QObject* parent)
    : QObject(parent),
      app_(services.app),
      vpn_(services.vpn),
      root_(services.root),
      session_(services.session),
      account_(services.account),
      health_(services.health),
      texts_(services.texts),
      splitTunnel_(services.app.appSettings.splitTunnel()),
      appliedSplitFingerprint_(vpn::SplitTunnelRules::fingerprint(splitTunnel_)) {
    // A tunnel setting changed anywhere is the setting the next tunnel is built with.
    auto& settings = app_.appSettings;
    // Only announces the change; restarting a running tunnel is left to the setters below.
    for (const auto signal : {&AppSettings::dnsResolverIdChanged, &AppSettings::portHoppingChanged})
        QObject::connect(&settings, signal, this, [this] {
            emit tunnelSettingsChanged();
            emit changed();
        });
    QObject::connect(&settings, &AppSettings::splitTunnelChanged, this, [this] {
        // The copy is renewed before the signals go out, so listeners read the new set.
        splitTunnel_ = app_.appSettings.splitTunnel();
        emit splitTunnelChanged();
        emit changed();
    });
}

// The coroutines watch for their weak_ptr to expire, which happens when the last shared owner of
// alive_ goes, not when the flag turns false. A stored shared_ptr copy elsewhere would defeat that
// check.
ConnectionController::~ConnectionController() {
    *alive_ = false;
}

bool ConnectionController::tunnelConnected() const {
    return vpn_.connectionState() == Kind::Connected;
}

// Runs from subscription to verified tunnel and gives up quietly when stopped or signed out on the
// way. It serves both a first connect and the reconnect step of a restart, so it reads settings
// and account data afresh instead of taking them as arguments.
QCoro::Task<> ConnectionController::connect() {
    // These snapshots live in the coroutine frame and are compared after the waits. The weak_ptr
    // has to be tested first, because reading stopRequests_ goes through this.
    const std::weak_ptr<bool> alive = alive_;
    const std::int64_t stops = stopRequests_;
    const auto generation = session_.generation();

    // With a gate set the cache is not consulted: the refresh decides.
    if (!account_.subscriptionData() && !account_.subscriptionGate())
        account_.setSubscriptionData(app_.cache.validSubscription());
    if (!account_.subscriptionData()) {
        co_await account_.refreshSubscription();
        if (alive.expired()) co_return;
    }
    // A sign-out meanwhile stops nothing when no tunnel ran, but its session is over.
    if (stopRequests_ != stops || !session_.current(generation)) co_return;
    if (account_.subscriptionGate()) co_return;
    if (account_.trafficExhausted()) {
        root_.showToast(ToastMessage::Kind::Error,
                        QString::fromStdString(account_.trafficGateTitle()));
        co_return;
    }
    std::vector<std::string> dropped;
    auto servers = AccountTexts::tunnelServers(account_.accountData(), &dropped);
    // Also catches a subscription that is still absent after the refresh, since tunnelServers then
    // returns an empty list.
    if (servers.empty()) {
        root_.showToast(ToastMessage::Kind::Error, qText(texts_, "err_no_servers"));
        co_return;
    }
    for (const auto& key : dropped) {
        // Each server and key pair is logged once in the controller's life; restarts come through
        // here again and would repeat it.
        if (droppedKeysLogged_.insert(key).second)
            app_.log.write("vpn: outbound key dropped, it names a local file (" +
                           text::oneLine(key) + ")");
    }

    vpn::TunnelConfig config;
    config.servers = std::move(servers);
    config.selectedServerId = account_.selectedServerId();
    config.killSwitch = app_.appSettings.killSwitch();
    config.notifTexts = {{"lost_title", texts_.string("notif_tunnel_lost_title")},
                         {"lost_body", texts_.string("notif_tunnel_lost_body")}};
    // The applied values are recorded before the wait below. A setting changed during the connect
    // then differs from them and is noticed at the end.
    appliedDnsId_ = dnsResolverId();
    config.dns = data::DnsCatalog::spec(appliedDnsId_);
    config.portHopping = appliedPortHopping_ = portHopping();
    config.split = app_.appSettings.splitTunnel();
    appliedSplitFingerprint_ = vpn::SplitTunnelRules::fingerprint(config.split);

    app_.events.add(data::EventLog::Kind::connecting,
                    account_.eventNameOf(account_.selectedServerId()));
    // Set before the wait because the connected state may arrive during it; failure and stop paths
    // clear it again.
    health_.expectConnectedEvent(true);
    co_await vpn_.connect(std::move(config));
    if (alive.expired()) co_return;

    const auto& state = vpn_.state();
    if (state.kind == Kind::Failed) {
        health_.expectConnectedEvent(false);
        app_.events.add(data::EventLog::Kind::failed);
        root_.showToast(ToastMessage::Kind::Error, connectFailureMessage(texts_, state.code));
        co_return;
    }
    // A stop made during the wait ends the follow-ups here, even if the tunnel came up.
    if (state.kind != Kind::Connected || stopRequests_ != stops) co_return;

    // Desktop notifications need no permission here, so none is asked for.
    health_.setConnectionBroken(false);
    // A setting changed while this connect was under way: the tunnel is rebuilt once, and that
    // connect runs the follow-ups.
    if (tunnelSettingsDiffer()) {
        // Detached because this connect may itself be the last step of a running restart. The next
        // connect records the new values, so the rebuilding ends once the settings hold still.
        app_.detach(restartForSettings());
        co_return;
    }
    health_.ensureTunnelWatch();
    health_.beginVerifying();
    app_.detach(health_.updateExternalIP());
}

// Compares effects, not raw settings: a reordered split list has the same fingerprint, and a
// port-hopping change counts only while a Hysteria2 server is selected.
bool ConnectionController::tunnelSettingsDiffer() const {
    if (vpn::SplitTunnelRules::fingerprint(app_.appSettings.splitTunnel()) !=
        appliedSplitFingerprint_)
        return true;
    if (dnsResolverId() != appliedDnsId_) return true;
    // Port hopping matters only where the running tunnel could use it.
    return portHopping() != appliedPortHopping_ && account_.selectedServerIsHysteria();
}

void ConnectionController::startConnect() {
    app_.detach(connect());
}

// The counter goes up first, so a connect or restart that resumes later sees the stop and drops
// out. The state is read before vpn_.disconnect() can change it, which keeps a stop without a
// tunnel out of the event log.
void ConnectionController::disconnect() {
    ++stopRequests_;
    health_.expectConnectedEvent(false);
    if (vpn_.connectionState() != Kind::Disconnected)
        app_.events.add(data::EventLog::Kind::disconnected);
    health_.stopWatching();
    vpn_.disconnect();
    health_.clearFindings();
}

// Counts as a stop, so a connect under way gives up. With the kill switch on, the daemon is asked
// to keep traffic blocked instead of the tunnel simply being turned off.
QCoro::Task<> ConnectionController::endTunnelForSubscription(std::string reason) {
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();

    ++stopRequests_;
    health_.reset();

    // Read anew at each use, because the user may flip the switch while the hold is awaited.
    const auto killSwitchOn = [this] { return app_.appSettings.killSwitch(); };
    bool held = false;
    if (killSwitchOn()) {
        held = co_await vpn_.holdForSubscriptionEnd();
        // A sign-out during the wait means the events and the notification below would belong to
        // another session.
        if (alive.expired() || !session_.currentInMain(generation)) co_return;
    }
    // Switched off while the daemon was asked to hold: nothing may stay blocked.
    if (!killSwitchOn()) vpn_.disconnect();

    app_.log.write("vpn: subscription ended (" + reason + ") — " +
                   (held ? "kill switch keeps the block" : "VPN turned off"));
    health_.expectConnectedEvent(false);
    app_.events.add(data::EventLog::Kind::subEnded);
    if (held) app_.events.add(data::EventLog::Kind::killSwitch);

    // The reason picks the cause and held picks the outcome: "subscription_unpaid" with a hold
    // gives "notif_vpn_blocked_unpaid_text", another reason without one gives
    // "notif_vpn_off_ended_text_mac".
    const bool unpaid = reason == "subscription_unpaid";
    std::string textKey;
    if (unpaid)
        textKey = held ? "notif_vpn_blocked_unpaid_text" : "notif_vpn_off_unpaid_text";
    else
        textKey = held ? "notif_vpn_blocked_ended_text_mac" : "notif_vpn_off_ended_text_mac";
    // Log and events are written by now, so without a notifier only the message is skipped.
    if (!app_.notifications) co_return;
    // Built first: a prvalue argument inside co_await is destroyed twice by GCC 12.
    UserNotification notification{
        "subscription_ended",
        texts_.string(unpaid ? "gate_unpaid_title" : "notif_sub_ended_title"),
        texts_.string(textKey),
        {},
    };
    const auto to = app_.notifications;
    co_await to->post(std::move(notification));
}

// ---- server choice and restarts ----

void ConnectionController::selectServer(std::optional<std::string> id) {
    // Stored even without a tunnel, so the next connect uses it.
    account_.storeServerChoice(std::move(id));
    if (!tunnelConnected()) return;

    // The address shown belongs to the server being left.
    health_.setExternalIP(std::nullopt);
    app_.events.add(data::EventLog::Kind::connecting,
                    account_.eventNameOf(account_.selectedServerId()));
    health_.expectConnectedEvent(true);
    app_.detach(switchServer());
}

QCoro::Task<> ConnectionController::switchServer() {
    const std::weak_ptr<bool> alive = alive_;
    // The switch starts once the caller's turn is over, so that a second choice or a stop made
    // in the same turn is seen.
    auto turn = nextTurn();
    co_await turn;
    if (alive.expired()) co_return;
    // The tunnel may have gone since the choice.
    if (!tunnelConnected()) co_return;
    co_await restartTunnel("server choice");
}

// The stop counter is captured when the steps are built, so a stop made at any point of the
// restart cancels the reconnect. An empty prepare means there is nothing to do before it.
vpn::VpnManager::RestartSteps ConnectionController::restartSteps(
    std::function<QCoro::Task<bool>()> prepare) {
    const std::weak_ptr<bool> alive = alive_;
    const std::int64_t stops = stopRequests_;
    // The manager keeps the steps until its restart ends; the controller may be gone by then.
    auto reconnect = [this, alive, stops]() -> QCoro::Task<> {
        // The lambda is a coroutine and its captures live in the lambda object, which therefore
        // has to outlive the run.
        if (alive.expired() || stopRequests_ != stops) co_return;
        co_await connect();
    };
    return {std::move(prepare), std::move(reconnect)};
}

QCoro::Task<> ConnectionController::restartTunnel(std::string reason) {
    co_await vpn_.restart(std::move(reason), restartSteps());
}

// Unlike restartTunnel, refreshes the subscription as part of the restart and turns the tunnel off
// if a gate came up. It does nothing while the tunnel is already changing.
QCoro::Task<> ConnectionController::reconnectTunnel() {
    const std::weak_ptr<bool> alive = alive_;
    const auto state = vpn_.connectionState();
    if (state == Kind::Connecting || state == Kind::Disconnecting) co_return;
    if (vpn_.switching()) co_return;
    const std::int64_t stops = stopRequests_;
    health_.setConnectionBroken(false);
    app_.events.add(data::EventLog::Kind::reconnecting);
    health_.expectConnectedEvent(true);

    // The subscription is asked first, while the switch already shows.
    bool gated = false;
    // gated is captured by reference, which works because this frame stays suspended until the
    // restart has finished with its steps.
    auto refresh = [this, alive, stops, &gated]() -> QCoro::Task<bool> {
        co_await account_.refreshSubscription();
        if (alive.expired() || stopRequests_ != stops) co_return false;
        gated = account_.subscriptionGate().has_value();
        co_return !gated;
    };
    const bool restarted = co_await vpn_.restart("reconnect", restartSteps(std::move(refresh)));
    if (alive.expired()) co_return;
    // Tells a gate from other reasons for not restarting; only a gate calls for a disconnect, as a
    // stop has already made its own.
    if (gated) {
        disconnect();
        co_return;
    }
    if (restarted && tunnelConnected()) co_await health_.updateExternalIP();
}

void ConnectionController::startReconnectTunnel() {
    app_.detach(reconnectTunnel());
}

// ---- tunnel settings ----

std::string ConnectionController::dnsResolverId() const {
    return app_.appSettings.dnsResolverId();
}

bool ConnectionController::portHopping() const {
    return app_.appSettings.portHopping();
}

QCoro::Task<> ConnectionController::applySplitTunnel(data::SplitTunnel split) {
    // The holder's signal brings the set over.
    app_.appSettings.setSplitTunnel(split);
    // The same effect (another order, another list while off) needs no new tunnel.
    if (tunnelConnected() && vpn::SplitTunnelRules::fingerprint(split) != appliedSplitFingerprint_)
        co_await reconnectTunnel();
}

void ConnectionController::storePortHopping(bool on) {
    app_.appSettings.setPortHopping(on);
}

// Stores first, since the connect within the restart reads the setting. A change made while
// connecting starts nothing here; the check at the end of connect() picks it up.
void ConnectionController::setPortHopping(bool on) {
    if (on == portHopping()) return;
    storePortHopping(on);
    if (tunnelConnected() && account_.selectedServerIsHysteria()) app_.detach(restartForSettings());
}

void ConnectionController::storeDnsResolver(const std::string& id) {
    app_.appSettings.setDnsResolverId(id);
}

void ConnectionController::setDnsResolver(const QString& id) {
    const std::string value = id.toStdString();
    if (value == dnsResolverId()) return;
    storeDnsResolver(value);
    // The resolver matters for every kind of server, so there is no Hysteria2 condition as with
    // port hopping.
    if (tunnelConnected()) app_.detach(restartForSettings());
}

// Clears the external address first, so the old tunnel's address is not shown during the rebuild,
// and asks for a new one only if the tunnel came back.
QCoro::Task<> ConnectionController::restartForSettings() {
    const std::weak_ptr<bool> alive = alive_;
    health_.setExternalIP(std::nullopt);
    co_await restartTunnel("tunnel settings");
    if (alive.expired()) co_return;
    if (tunnelConnected()) co_await health_.updateExternalIP();
}

}  // namespace nimbra::app
