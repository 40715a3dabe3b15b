/*
 * Carries application state out to the widgets and brings widget commands back in. Signals from
 * the state parts, the VPN manager, the localization and the settings end in changeArrived(),
 * which restarts one quiet timer; when it runs out, publish() writes the snapshot and both lists
 * to the share. In the other direction, a directory notice or the repeating poll calls
 * handlePendingCommand(), which takes a command only when the phase permits it and passes it to
 * carryOut(). Both directions stop once alive_ is null, because parts_ holds plain references that
 * say nothing about whether their objects still exist.
 */
#include "App/UI/WidgetBridge.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "App/AppServices.hpp"
#include "App/Data/Models/TextUtil.hpp"
#include "Shared/Base/ServerIdMigration.hpp"
#include "Shared/Base/Text.hpp"

namespace nimbra::app {

using shared::WidgetShare;
using Action = WidgetShare::Command::Action;
using Kind = vpn::Connection::State;

namespace {

std::string providerName(const std::string& provider) {
    if (provider == "google") return "Google";
    if (provider == "cloudflare") return "Cloudflare";
    if (provider == "yandex") return "Yandex";
    return data::capitalizedWords(provider);
}

const char* transportLabel(data::DnsTransport transport) {
    switch (transport) {
        case data::DnsTransport::doh:
            return "DoH";
        case data::DnsTransport::dot:
            return "DoT";
        case data::DnsTransport::dou:
            return "DoU";
    }
    // Reached only by a value that matches no case; without a `default`, a compiler can still warn
    // about an enumerator left out above.
    return "DoH";
}

const char* onOff(bool on) {
    return on ? "on" : "off";
}

}  // namespace

// Copying `parts` copies references, so the state objects stay owned elsewhere. alive_ follows the
// root state alone and stands for the other parts.
WidgetBridge::WidgetBridge(Parts parts, AppServices& services, WidgetShare share,
                           std::function<void()> showApp, QObject* parent)
    : QObject(parent),
      parts_(parts),
      alive_(&parts.root),
      services_(services),
      share_(std::move(share)),
      showApp_(std::move(showApp)),
      clock_(services.clock) {
    // The state's parts and the connection manager; the language and the settings stored outside
    // them come on their own.
    QObject::connect(&parts_.root, &RootState::phaseChanged, this, &WidgetBridge::changeArrived);
    QObject::connect(&parts_.session, &Session::tokensChanged, this, &WidgetBridge::changeArrived);
    QObject::connect(&parts_.account, &AccountStore::changed, this, &WidgetBridge::changeArrived);
    QObject::connect(&parts_.health, &TunnelHealth::changed, this, &WidgetBridge::changeArrived);
    QObject::connect(&parts_.connection, &ConnectionController::changed, this,
                     &WidgetBridge::changeArrived);
    // The braced list compiles only while its signals share one member-pointer type; a signal with
    // other parameters needs a connect of its own.
    for (auto signal :
         {&vpn::VpnManager::stateChanged, &vpn::VpnManager::statusChanged,
          &vpn::VpnManager::killSwitchHoldingChanged, &vpn::VpnManager::heldBySubscriptionChanged,
          &vpn::VpnManager::recoveringChanged, &vpn::VpnManager::activityChanged})
        QObject::connect(&parts_.vpn, signal, this, &WidgetBridge::changeArrived);
    QObject::connect(&services.localization, &data::Localization::codeChanged, this,
                     &WidgetBridge::changeArrived);
    for (const auto signal : {&AppSettings::killSwitchChanged, &AppSettings::autoConnectChanged})
        QObject::connect(&services.appSettings, signal, this, &WidgetBridge::changeArrived);
    // A new command file is the widget's notice; the poll covers a watch that missed it.
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
                     &WidgetBridge::handlePendingCommand);
    // A command already waiting in the folder is not taken here; the first directory notice or
    // poll picks it up.
    watchFolder();
    schedulePoll();
}

// Both timer callbacks capture `this`, so a pending one must be stopped before the object goes.
WidgetBridge::~WidgetBridge() {
    if (quietTimer_) clock_.stopTimer(*quietTimer_);
    if (pollTimer_) clock_.stopTimer(*pollTimer_);
}

void WidgetBridge::noteSettingsChanged() {
    changeArrived();
}

// Each call drops the pending timer and starts a new one: changes at 0, 300 and 600 ms lead to one
// publish at 1100 ms. A stream of changes with gaps under 500 ms keeps postponing it.
void WidgetBridge::changeArrived() {
    if (quietTimer_) clock_.stopTimer(*quietTimer_);
    quietTimer_ = clock_.startTimer(quietPeriod, [this] {
        // The id has fired and is forgotten first, so that a change raised during publish() does
        // not try to stop it.
        quietTimer_.reset();
        publish();
    });
}

void WidgetBridge::schedulePoll() {
    pollTimer_ = clock_.startTimer(pollPeriod, [this] {
        pollTimer_.reset();
        // Set again before the work, so the polling goes on whichever way handlePendingCommand()
        // returns.
        schedulePoll();
        // The folder may have been made anew since the last look.
        watchFolder();
        handlePendingCommand();
    });
}

// Called again at each poll. QFileSystemWatcher stops watching a directory that was removed, so a
// folder made anew is absent from its list and is added here. When the folder can't be opened, the
// next poll tries again.
void WidgetBridge::watchFolder() {
    const auto folder = share_.folder().open();
    if (!folder) return;
    const QString path = QString::fromStdString(folder->string());
    if (!watcher_.directories().contains(path)) watcher_.addPath(path);
}

void WidgetBridge::log(const std::string& line) const {
    services_.log.write(line);
}

std::vector<WidgetShare::Dns> WidgetBridge::dnsList() {
    std::vector<WidgetShare::Dns> out;
    for (const auto& resolver : data::DnsCatalog::all()) {
        std::string subtitle;
        for (const auto& server : resolver.servers) {
            subtitle += (subtitle.empty() ? "" : ", ") + server;
        }
        out.push_back({resolver.id, dnsTitle(resolver), std::move(subtitle)});
    }
    return out;
}

std::string WidgetBridge::dnsTitle(const data::DnsResolverSpec& resolver) {
    return providerName(resolver.provider) + " · " + transportLabel(resolver.transport);
}

WidgetShare::Snapshot WidgetBridge::snapshot(const Parts& app) const {
    WidgetShare::Snapshot out;
    const auto& state = app.vpn.state();
    // A tunnel still being set up already counts as connected for the widgets, but `since` is
    // filled only in the Connected state.
    out.connected = state.kind == Kind::Connected || state.kind == Kind::Connecting;
    if (state.kind == Kind::Connected) out.since = state.since;

    const auto& subscription = app.account.subscriptionData();
    // The names keep their defaults when no server is selected, when there is no subscription, or
    // when the selected id is not in its list.
    if (app.account.selectedServerId() && subscription) {
        for (const auto& server : subscription->servers) {
            if (server.id != *app.account.selectedServerId()) continue;
            out.serverName = server.displayName(services_.localization);
            out.protocolName = server.protocolLabel();
            break;
        }
    }
    out.killSwitch = services_.appSettings.killSwitch();
    out.autoConnect = services_.appSettings.autoConnect();
    out.signedIn = app.session.signedIn();
    out.language = services_.localization.code();

    // A gate without a subscription is enough for the account part; the traffic share below then
    // stays unset, as it needs a trial plan with a limit.
    if (out.signedIn && (subscription || app.account.subscriptionGate())) {
        WidgetShare::Account account;
        account.planLabel = app.account.footerPlanLabel();
        account.planValue = app.account.footerPlanValue();
        account.devicesLabel = services_.localization.string("footer_devices");
        account.devicesValue = app.account.footerDevicesValue();
        account.devicesOverLimit = app.account.devicesOverLimit();
        // The limit has to be at least 1, which also keeps the division below from dividing by
        // zero.
        if (app.account.isTrialPlan() && subscription && subscription->plan &&
            subscription->plan->trafficLimitMb && *subscription->plan->trafficLimitMb >= 1) {
            const auto& plan = *subscription->plan;
            const double fraction = static_cast<double>(plan.trafficUsedMb.value_or(0)) /
                                    static_cast<double>(*plan.trafficLimitMb);
            // The negated comparison sends NaN to 0 along with negative values. With a limit of
            // 2048, 512 used gives 0.25, 3000 used is capped at 1, and an unknown use counts as 0.
            account.trafficFraction = !(fraction >= 0.0) ? 0.0 : std::min(fraction, 1.0);
        }
        out.account = std::move(account);
    }
    return out;
}

// Signed out, the list is empty and is still published, so it takes the place of the locations
// stored before.
std::vector<WidgetShare::Location> WidgetBridge::locations(const Parts& app) const {
    std::vector<WidgetShare::Location> out;
    if (!app.session.signedIn()) return out;
    for (const auto& server : app.account.selectableServers()) {
        out.push_back(
            {server.id, server.displayName(services_.localization), server.protocolLabel()});
    }
    return out;
}

void WidgetBridge::publish() {
    if (!alive_) return;
    const auto& app = parts_;
    // All three are written every time; each stores only what differs.
    const bool snapshotChanged = share_.write(snapshot(app), WidgetShare::snapshotKey);
    const bool locationsChanged = share_.write(locations(app), WidgetShare::locationsKey);
    const bool dnsChanged = share_.write(dnsList(), WidgetShare::dnsKey);
    // The results sit in variables of their own because `||` between the calls would stop at the
    // first true one and skip the remaining writes.
    if (snapshotChanged || locationsChanged || dnsChanged) emit widgetsChanged();
}

void WidgetBridge::handlePendingCommand() {
    if (!alive_) return;
    const auto& app = parts_;
    const auto phase = app.root.phase();
    // The command waits in its slot until the session is known.
    if (phase == RootState::Phase::CheckingSession || phase == RootState::Phase::LoggingOut) return;
    // From here on the command is used up. Outside Main it ends with showApp_, and the bridge
    // keeps no copy to apply after the sign-in.
    const auto command = share_.takeCommand();
    if (!command) return;
    const std::string name = WidgetShare::actionName(command->action);
    if (phase != RootState::Phase::Main) {
        // Nothing of it is applied: the user signs in first.
        log("widget: " + name + " — not signed in, opening the app");
        if (showApp_) showApp_();
        return;
    }
    log("widget: " + name);
    carryOut(app, *command);
}

// Only connect goes through apply(); a kill switch, DNS or port hopping value that comes with
// another action is ignored.
void WidgetBridge::carryOut(const Parts& app, const WidgetShare::Command& command) {
    switch (command.action) {
        case Action::connect:
            apply(app, command);
            // A running tunnel keeps going; what was applied counts from the next connection.
            if (!app.vpn.isActive()) {
                // Queued, so startConnect() runs from the event loop after this handler has
                // returned, when the choices stored by apply() are in place.
                QMetaObject::invokeMethod(&app.connection, &ConnectionController::startConnect,
                                          Qt::QueuedConnection);
            }
            return;
        case Action::disconnect:
            app.connection.disconnect();
            return;
        case Action::switchLocation:
            // A switch needs an established tunnel: one that arrives while connecting or
            // disconnected is dropped, not stored for the next connection.
            if (!command.location || app.vpn.connectionState() != Kind::Connected) return;
            if (const auto choice = offeredLocation(app, *command.location)) {
                app.connection.selectServer(*choice);
            }
            return;
    }
}

// Callers test the outer optional to learn whether the request can be honoured, then pass the
// inner one on. For "auto" the outer one is set and the inner one empty, so testing only the inner
// value would confuse Automatic with a refusal.
std::optional<std::optional<std::string>> WidgetBridge::offeredLocation(
    const Parts& app, const std::string& location) {
    std::set<std::string> offered;
    for (const auto& server : app.account.selectableServers()) offered.insert(server.id);
    // An id with no migration is tried as it stands. Either way the result still has to be "auto"
    // or be found in `offered`.
    const std::string id =
        shared::ServerIdMigration::migrated(location, offered).value_or(location);
    if (id == "auto") return std::make_optional(std::optional<std::string>());
    if (offered.contains(id)) return std::make_optional(std::optional<std::string>(id));
    // The id comes from the command file, so it is cut to 64 bytes and put on one line before it
    // reaches the log.
    log("widget: location not offered, ignored (" + text::oneLine(id.substr(0, 64)) + ")");
    return std::nullopt;
}

// The fields are independent: an absent one leaves its setting alone, and a location that is not
// offered does not hold back the others.
void WidgetBridge::apply(const Parts& app, const WidgetShare::Command& command) {
    if (command.location) {
        if (const auto choice = offeredLocation(app, *command.location)) {
            app.account.storeServerChoice(*choice);
            log(std::string("widget: location ") + (*choice ? "manual" : "auto"));
        }
    }
    if (command.killSwitch) {
        // Turning the protection off is the signed-in user's call only.
        if (!*command.killSwitch && !app.session.signedIn()) {
            log("widget: kill switch off refused, not signed in");
        } else {
            services_.appSettings.setKillSwitch(*command.killSwitch);
            log(std::string("widget: kill switch ") + onOff(*command.killSwitch));
        }
    }
    if (command.dnsId) {
        // The id is stored only when the catalogue has it; an unknown one leaves the resolver
        // unchanged and logs nothing.
        for (const auto& resolver : data::DnsCatalog::all()) {
            if (resolver.id != *command.dnsId) continue;
            app.connection.storeDnsResolver(resolver.id);
            log("widget: dns " + resolver.id);
            break;
        }
    }
    if (command.portHopping) {
        app.connection.storePortHopping(*command.portHopping);
        log(std::string("widget: port hopping ") + onOff(*command.portHopping));
    }
}

}  // namespace nimbra::app
