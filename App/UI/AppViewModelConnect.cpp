// Connect, disconnect and the server choice: the only producer of tunnel configurations.
#include "App/AppServices.hpp"
#include "App/Core/Completion.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/UI/AppViewModel.hpp"
#include "App/UI/UiText.hpp"
#include "App/VPN/SplitTunnelRules.hpp"
#include "Shared/Text.hpp"

namespace nimbra::app {

using namespace std::chrono_literals;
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

bool AppViewModel::tunnelConnected() const {
    return vpn_->connectionState() == Kind::Connected;
}

std::string AppViewModel::eventNameOf(const std::optional<std::string>& id) const {
    if (id && subscriptionData_) {
        for (const auto& server : subscriptionData_->servers)
            if (server.id == *id) return server.eventName();
    }
    return "Automatic";
}

QCoro::Task<> AppViewModel::connect() {
    const std::weak_ptr<bool> alive = alive_;
    const std::int64_t stops = stopRequests_;
    const Generation generation = generation_;

    // With a gate set the cache is not consulted: the refresh decides.
    if (!subscriptionData_ && !subscriptionGate_)
        setSubscriptionData(app_.cache.validSubscription());
    if (!subscriptionData_) {
        co_await refreshSubscription();
        if (alive.expired()) co_return;
    }
    // A sign-out meanwhile stops nothing when no tunnel ran, but its session is over.
    if (stopRequests_ != stops || !current(generation)) co_return;
    if (subscriptionGate_) co_return;
    if (trafficExhausted()) {
        showToast(ToastMessage::Kind::Error, QString::fromStdString(trafficGateTitle()));
        co_return;
    }
    std::vector<std::string> dropped;
    auto servers = AccountTexts::tunnelServers(accountData(), &dropped);
    if (servers.empty()) {
        showToast(ToastMessage::Kind::Error, uiQText("err_no_servers"));
        co_return;
    }
    for (const auto& key : dropped) {
        if (droppedKeysLogged_.insert(key).second)
            app_.log.write("vpn: outbound key dropped, it names a local file (" +
                           text::oneLine(key) + ")");
    }

    auto& settings = *app_.settings;
    vpn::TunnelConfig config;
    config.servers = std::move(servers);
    config.selectedServerId = selectedServerId_;
    config.killSwitch = settings.boolean(killSwitchKey).value_or(false);
    config.notifTexts = {{"lost_title", uiText("notif_tunnel_lost_title")},
                         {"lost_body", uiText("notif_tunnel_lost_body")}};
    appliedDnsId_ = dnsResolverId();
    config.dns = data::DnsCatalog::spec(appliedDnsId_);
    config.portHopping = appliedPortHopping_ = portHopping();
    config.split = vpn::SplitTunnelRules::stored(settings);
    appliedSplitFingerprint_ = vpn::SplitTunnelRules::fingerprint(config.split);

    app_.events.add(data::EventLog::Kind::connecting, eventNameOf(selectedServerId_));
    pendingConnectedEvent_ = true;
    co_await vpn_->connect(std::move(config));
    if (alive.expired()) co_return;

    const auto& state = vpn_->state();
    if (state.kind == Kind::Failed) {
        pendingConnectedEvent_ = false;
        app_.events.add(data::EventLog::Kind::failed);
        showToast(ToastMessage::Kind::Error, errorText(state.code));
        co_return;
    }
    if (state.kind != Kind::Connected || stopRequests_ != stops) co_return;

    // Desktop notifications need no permission here, so none is asked for.
    setConnectionBroken(false);
    // A setting changed while this connect was under way: the tunnel is rebuilt once, and that
    // connect runs the follow-ups.
    if (tunnelSettingsDiffer()) {
        app_.detach(restartForSettings());
        co_return;
    }
    ensureTunnelWatch();
    beginVerifying();
    app_.detach(updateExternalIP());
}

bool AppViewModel::tunnelSettingsDiffer() const {
    if (vpn::SplitTunnelRules::fingerprint(vpn::SplitTunnelRules::stored(*app_.settings)) !=
        appliedSplitFingerprint_)
        return true;
    if (dnsResolverId() != appliedDnsId_) return true;
    // Port hopping matters only where the running tunnel could use it.
    return portHopping() != appliedPortHopping_ && selectedServerIsHysteria();
}

void AppViewModel::startConnect() {
    app_.detach(connect());
}

void AppViewModel::disconnect() {
    ++stopRequests_;
    pendingConnectedEvent_ = false;
    if (vpn_->connectionState() != Kind::Disconnected)
        app_.events.add(data::EventLog::Kind::disconnected);
    if (ipTask_) ipTask_->cancel();
    if (tunnelWatchTask_) tunnelWatchTask_->cancel();
    tunnelWatchTask_.reset();
    setConnectionBroken(false);
    vpn_->disconnect(false);
    setExternalIP(std::nullopt);
    setDnsBroken(false);
    endVerifying();
}

void AppViewModel::storeServerChoice(std::optional<std::string> id) {
    if (id)
        app_.settings->setString(selectedServerKey, *id);
    else
        app_.settings->remove(selectedServerKey);
    setSelectedServerId(std::move(id));
}

void AppViewModel::selectServer(std::optional<std::string> id) {
    storeServerChoice(std::move(id));
    if (!tunnelConnected()) return;

    setExternalIP(std::nullopt);
    app_.events.add(data::EventLog::Kind::connecting, eventNameOf(selectedServerId_));
    pendingConnectedEvent_ = true;
    app_.detach(switchServer());
}

QCoro::Task<> AppViewModel::switchServer() {
    const std::weak_ptr<bool> alive = alive_;
    // The switch starts once the caller's turn is over, so that a second choice or a stop made
    // in the same turn is seen.
    auto turn = nextTurn();
    co_await turn;
    if (alive.expired()) co_return;
    // The tunnel may have gone since the choice; a switching flag raised by someone else is
    // theirs to lower.
    if (!tunnelConnected()) co_return;
    // Raised like the settings restart does, so that nothing takes the switch's short stop for
    // the end of the tunnel; the restart lowers it.
    vpn_->setSwitching(true);
    co_await restartTunnelKeepingSwitching();
}

void AppViewModel::selectServerId(const QString& id) {
    selectServer(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
}

QCoro::Task<> AppViewModel::restartTunnelKeepingSwitching() {
    const std::weak_ptr<bool> alive = alive_;
    const std::int64_t stops = stopRequests_;
    // A connect of this restart may start another (a setting changed meanwhile): the flag
    // stays raised until that one has ended too.
    ++restartsRunning_;
    vpn_->disconnect(true);
    for (int i = 0; i < 50 && vpn_->connectionState() != Kind::Disconnected; ++i) {
        co_await core::sleep(app_.clock, 100ms, lifetime_);
        if (alive.expired()) co_return;
    }
    if (stopRequests_ == stops) {
        co_await connect();
        if (alive.expired()) co_return;
    }
    if (--restartsRunning_ == 0) vpn_->setSwitching(false);
}

QCoro::Task<> AppViewModel::reconnectTunnel() {
    const std::weak_ptr<bool> alive = alive_;
    const auto state = vpn_->connectionState();
    if (state == Kind::Connecting || state == Kind::Disconnecting) co_return;
    if (vpn_->switching()) co_return;
    const std::int64_t stops = stopRequests_;
    setConnectionBroken(false);
    app_.events.add(data::EventLog::Kind::reconnecting);
    pendingConnectedEvent_ = true;
    vpn_->setSwitching(true);

    co_await refreshSubscription();
    if (alive.expired()) co_return;
    // Whoever raised the counter lowers the flag (a disconnect does, through the manager).
    if (stopRequests_ != stops) co_return;
    if (subscriptionGate_) {
        vpn_->setSwitching(false);
        disconnect();
        co_return;
    }
    co_await restartTunnelKeepingSwitching();
    if (alive.expired()) co_return;
    if (tunnelConnected()) co_await updateExternalIP();
}

void AppViewModel::startReconnectTunnel() {
    app_.detach(reconnectTunnel());
}

std::vector<std::string> AppViewModel::flagAddresses(
    const data::SubscriptionResponse& subscription) {
    std::vector<std::string> out;
    for (const auto& server : subscription.servers) {
        const auto address = server.flagImageUrl();
        if (!address) continue;
        // A path is joined to our own backend; a full address must be https.
        const bool joined =
            server.flagPath && !server.flagPath->empty() && !server.flagPath->starts_with("http");
        if (joined || address->starts_with("https://")) out.push_back(*address);
    }
    return out;
}

void AppViewModel::warmFlags(const data::SubscriptionResponse& subscription) {
    if (!hooks_.warmFlag) return;
    auto addresses = flagAddresses(subscription);
    if (addresses.empty()) return;
    // Holds only the addresses and the hook, not the state object.
    auto warm = [](std::function<QCoro::Task<>(std::string)> warmFlag,
                   std::vector<std::string> list) -> QCoro::Task<> {
        for (auto& address : list) {
            auto fetching = warmFlag(std::move(address));
            co_await fetching;
        }
    };
    app_.detach(warm(hooks_.warmFlag, std::move(addresses)));
}

}  // namespace nimbra::app
