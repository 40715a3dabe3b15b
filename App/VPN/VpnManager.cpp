/*
 * Drives the single tunnel: requests become daemon commands, and the outcome is published as one
 * connection state with a few flags around it. A connect builds the engine document, makes sure a
 * daemon of the expected version is registered and sends the document; success starts a monitor
 * that polls the daemon until the tunnel ends. The work runs in coroutines that can be overtaken
 * while suspended: a QPointer reveals that the manager is gone, and the attempt counter that a
 * newer connect or stop took over. A second counter records user stops, so that a restart can tell
 * them from its own.
 */
#include "App/VPN/VpnManager.hpp"

#include <chrono>
#include <cmath>

#include <QPointer>

#include "App/Core/Completion.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TunnelErrorRelay.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/EventLog.hpp"
#include "App/VPN/BypassCredentials.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "App/VPN/DnsBackup.hpp"
#include "App/VPN/ServiceTunnel.hpp"
#include "App/VPN/SingboxConfigBuilder.hpp"

namespace nimbra::vpn {

namespace {

using namespace std::chrono_literals;
using Kind = Connection::State;
using Failure = Connection::Failure;

constexpr int statusProbeTries = 4;
constexpr double statusTimeout = 3;
constexpr int connectTries = 6;
constexpr double connectTimeout = 15;
constexpr double stopTimeout = 8;
constexpr double logTimeout = 5;
// The pause follows each failed try, the last included: a status probe that gives up has spent 4 ×
// 700 ms = 2.8 s in pauses, a connect 6 × 700 ms = 4.2 s, besides the tries themselves.
constexpr auto retryPause = 700ms;
constexpr auto reregisterPause = 500ms;
constexpr auto monitorPeriod = 2s;
// 30 checks of 100 ms let removeProfile() wait about 3 s.
constexpr int removeProfileChecks = 30;
constexpr auto removeProfileStep = 100ms;
constexpr auto restartStopLimit = 5s;

Json command(const char* name) {
    return Json{{"cmd", name}};
}

// A reply field of the wrong type counts as absent.
std::optional<bool> flag(const Json& reply, const char* key) {
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> text(const Json& reply, const char* key) {
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A reply value as it is printed in the log: texts without quotes; "?" when absent.
std::string printed(const Json& reply, const char* key) {
    auto it = reply.find(key);
    if (it == reply.end()) return "?";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// An absent or wrongly typed field reads as false, so a malformed reply does not pass for a
// success.
bool isTrue(const Json& reply, const char* key) {
    return flag(reply, key).value_or(false);
}

// The daemon's "since" (seconds since 1970), or now when absent or out of range.
core::Clock::TimePoint sinceOf(const Json& reply, const core::Clock& clock) {
    auto it = reply.find("since");
    if (it == reply.end() || !it->is_number()) return clock.now();
    return core::fromSecondsSince1970(it->get<double>()).value_or(clock.now());
}

std::string splitText(const data::SplitTunnel& split) {
    if (!split.enabled || split.apps.empty()) return "off";
    return std::string(data::SplitTunnel::modeText(split.mode)) + " (" +
           std::to_string(split.apps.size()) + ")";
}

std::string serverLabel(const TunnelConfig& config) {
    // A selected id that matches no server in the list is logged as "auto" too.
    if (config.selectedServerId) {
        for (const auto& server : config.servers)
            if (server.id == *config.selectedServerId) return server.name;
    }
    return "auto";
}

}  // namespace

VpnManager::VpnManager(VpnServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // The task starts at once and is not awaited; the state changes when the daemon's answer
    // arrives, after construction.
    adoptRunningTunnel();
}

VpnManager::~VpnManager() {
    // The monitor owns a copy of the token, so cancelling it here reaches the loop while it
    // sleeps.
    cancelMonitor();
}

// ---- published state

QString VpnManager::failureCode() const {
    return QString::fromStdString(state_.code);
}

void VpnManager::log(const std::string& line) {
    services_.log.write(line);
}

QDateTime VpnManager::connectedSince() const {
    if (state_.kind != Kind::Connected) return {};
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(state_.since.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
}

bool VpnManager::isActive() const {
    // A block held after the subscription's end counts as active although no tunnel runs. During a
    // restart the disconnecting phase counts too, so the activity does not drop out between the
    // two tunnels.
    return heldBySubscription_ || state_.kind == Kind::Connected ||
           state_.kind == Kind::Connecting || (state_.kind == Kind::Disconnecting && switching_);
}

bool VpnManager::isStopping() const {
    return state_.kind == Kind::Disconnecting && !switching_;
}

VpnManager::Status VpnManager::status() const {
    // A restart passes through several states; this one answer covers them all until the switching
    // is lowered.
    if (switching_) return Status::Switching;
    switch (state_.kind) {
        case Kind::Disconnected:
            return Status::Disconnected;
        case Kind::Connecting:
            return Status::Connecting;
        case Kind::Connected:
            return Status::Connected;
        case Kind::Disconnecting:
            return Status::Disconnecting;
        case Kind::Failed:
            return Status::Failed;
    }
    return Status::Disconnected;
}

void VpnManager::setState(State state) {
    // An equal state sends no signals. For a new one the member is set first, so slots that read
    // it back see the new value. Status and activity are derived from the state, hence the three
    // signals.
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
    emit statusChanged();
    emit activityChanged();
}

void VpnManager::setSwitching(bool value) {
    if (value == switching_) return;
    switching_ = value;
    emit statusChanged();
    emit activityChanged();
}

// Completes with true once `reached` holds, and with false when the limit passes or the manager is
// destroyed. The condition is tested after each state change, so it must depend on the state; a
// change of the switching flag alone does not wake it.
QCoro::Task<bool> VpnManager::waitUntil(std::function<bool()> reached,
                                        core::Clock::Duration limit) {
    // Tested before subscribing: a condition that already holds may bring no further signal.
    if (reached()) co_return true;
    core::Completion<bool> done;
    QPointer<VpnManager> self(this);
    const auto watching =
        QObject::connect(this, &VpnManager::stateChanged, this, [reached, done]() mutable {
            if (reached()) done.set(true);
        });
    // No context object: it must still run while the manager is being destroyed.
    const auto going =
        QObject::connect(this, &QObject::destroyed, [done]() mutable { done.set(false); });
    const auto result = co_await done.wait(services_.clock, limit);
    if (!self) co_return false;
    QObject::disconnect(watching);
    // Having no context object, this connection would otherwise stay until the manager is
    // destroyed.
    QObject::disconnect(going);
    co_return result.value_or(false);
}

// Runs prepare, stop and reconnect under one Switching status. Gives false when `prepare` declines
// or the manager is destroyed, and true otherwise, even if a user's stop kept the reconnect from
// running.
QCoro::Task<bool> VpnManager::restart(std::string reason, RestartSteps steps) {
    QPointer<VpnManager> self(this);
    // disconnect() and holdForSubscriptionEnd() raise this counter and stop() does not, so the
    // restart's own stop below is not mistaken for the user's.
    const std::int64_t stops = userStops_;
    // Restarts can overlap. With two running, the first to finish lowers the count from 2 to 1 and
    // the status stays Switching; the second reaches 0 and clears it.
    ++restarts_;
    setSwitching(true);
    // It touches members, so it may be called just after `self` has been checked.
    const auto finish = [this] {
        if (--restarts_ == 0) setSwitching(false);
    };
    if (steps.prepare) {
        const bool go = co_await steps.prepare();
        if (!self) co_return false;
        if (!go) {
            finish();
            co_return false;
        }
    }
    // A user's stop meanwhile already lowered the switching and stopped the tunnel.
    if (userStops_ == stops) {
        log("vpn: restarting the tunnel (" + reason + ")");
        stop();
        // The result is not looked at: once the limit has passed, the reconnect goes ahead from
        // whatever state was reached.
        co_await waitUntil([this] { return state_.kind == Kind::Disconnected; }, restartStopLimit);
        if (!self) co_return false;
        // Tested again because the user may have stopped the tunnel during the wait.
        if (userStops_ == stops && steps.reconnect) {
            co_await steps.reconnect();
            if (!self) co_return false;
        }
    }
    finish();
    co_return true;
}

void VpnManager::setKillSwitchHolding(bool value) {
    if (value == killSwitchHolding_) return;
    killSwitchHolding_ = value;
    emit killSwitchHoldingChanged();
}

void VpnManager::setHeldBySubscription(bool value) {
    // Stored even when the flag is unchanged: adoptRunningTunnel() reads the setting in a later
    // run, and the stored value may differ from the one in memory.
    services_.settings.setBool(heldBySubscriptionKey, value);
    if (value == heldBySubscription_) return;
    heldBySubscription_ = value;
    emit heldBySubscriptionChanged();
    emit activityChanged();
}

void VpnManager::setRecovering(bool value) {
    if (value == recovering_) return;
    recovering_ = value;
    emit recoveringChanged();
}

// ---- connect

QCoro::Task<> VpnManager::connect(TunnelConfig config) {
    QPointer<VpnManager> self(this);
    // Raising the counter makes any earlier attempt stale. After each suspension this coroutine
    // must check before it touches members; current() tests `self` first, so the counter of a
    // destroyed manager is not read.
    const std::int64_t attempt = ++connectAttempt_;
    auto current = [&] { return self && connectAttempt_ == attempt; };

    services_.errors.clear();
    // Remembered because the flags are cleared right away, while the daemon may still hold its
    // block. The paths that end in a failure hand this to restoreHoldFlags().
    const HoldFlags before{killSwitchHolding_, heldBySubscription_};
    setKillSwitchHolding(false);
    setHeldBySubscription(false);
    setRecovering(false);
    // The credentials belong to one engine configuration, so none are offered until the new tunnel
    // is up.
    services_.bypass.setActive(std::nullopt);

    log("vpn: connecting — server: " + serverLabel(config) + ", kill switch: " +
        (config.killSwitch ? "on" : "off") + ", split tunneling: " + splitText(config.split));
    const auto& dns = config.dns;
    log("vpn: dns " + dns.provider + "/" + data::dnsTransportText(dns.transport) + " [" +
        (dns.servers.empty() ? std::string("-") : dns.servers.front()) +
        "] — app queries through the tunnel" +
        (dns.transport == data::DnsTransport::dou ? " (tcp)" : "") +
        ", sing-box own lookups direct");
    setState(State::connecting());

    const std::vector<std::string> controlHosts = services_.endpoints.controlPlaneHosts();
    // A service tunnel in use keeps running during the attempt, and its program is passed to the
    // builder; it is asked to stop once the VPN is up.
    std::optional<std::string> exempted;
    if (services_.serviceTunnels.current()) exempted = services_.serviceTunnelBinary.string();
    std::optional<ControlBypass::Credentials> bypass;
    // Port and tokens are new for each attempt. Without a free port the bypass stays absent and
    // the connect goes on without it.
    if (auto port = ControlBypass::freePort())
        bypass =
            ControlBypass::Credentials{*port, ControlBypass::token(12), ControlBypass::token(32)};
    Json document;
    // A coroutine cannot co_await inside a catch handler, so the handlers just record the failure
    // and the awaiting follows after the block.
    try {
        document = SingboxConfigBuilder::build(config, bypass, controlHosts, exempted,
                                               DnsBackup::generate(), services_.programs);
    } catch (const SingboxConfigBuilder::BuildError& error) {
        fail(error.code);
    } catch (const std::exception& error) {
        fail(Failure::BadConfig, error.what());
    }
    // Nothing is awaited between the connecting state and this test, so Failed here comes from the
    // handlers above.
    if (state_.kind == Kind::Failed) {
        co_await restoreHoldFlags(attempt, before);
        co_return;
    }

    auto registering = services_.registrar->ensureRegistered(services_.log);
    auto refused = co_await registering;
    // A stale attempt leaves without changing the state, which now belongs to whatever replaced
    // it.
    if (!current()) co_return;
    if (refused) {
        fail(*refused);
        co_await restoreHoldFlags(attempt, before);
        co_return;
    }

    auto probing = sendWithRetry(command("status"), statusProbeTries, statusTimeout, attempt);
    const auto probe = co_await probing;
    if (!current()) co_return;
    bool reregister = false;
    // Two findings lead to a reinstall: no answer after all the tries, or a reported version other
    // than the expected one. A reply without a version text is accepted.
    if (!probe || !probe->delivered()) {
        log("vpn: daemon is not answering — re-registering it");
        reregister = true;
    } else if (auto version = text(probe->reply, "daemon_version");
               version && *version != expectedDaemonVersion) {
        log("vpn: daemon " + *version + " != " + expectedDaemonVersion + " — reinstalling");
        reregister = true;
    }
    if (reregister) {
        log("daemon: reinstall (unregister + register)");
        auto unregistering = services_.registrar->unregister(services_.log);
        co_await unregistering;
        // Here just the manager's existence is tested, not the attempt: once unregistered, the
        // daemon is registered again even if the user has stopped the attempt meanwhile.
        if (!self) co_return;
        co_await core::sleep(services_.clock, reregisterPause);
        if (!self) co_return;
        auto again = services_.registrar->ensureRegistered(services_.log);
        refused = co_await again;
        if (!current()) co_return;
        if (refused) {
            fail(*refused);
            co_await restoreHoldFlags(attempt, before);
            co_return;
        }
    }

    Json request{{"cmd", "connect"},
                 {"config", std::move(document)},
                 {"control_hosts", controlHosts},
                 {"kill_switch", config.killSwitch}};
    auto sending = sendWithRetry(std::move(request), connectTries, connectTimeout, attempt);
    const auto sent = co_await sending;
    // An empty result means the attempt was overtaken before a try. A reply that arrived after
    // that is still returned and is handled below.
    if (!self || !sent) co_return;

    if (!sent->delivered()) {
        if (!current()) co_return;
        // An undelivered result carries its error, which sendWithRetry() relies on as well. A
        // missing socket is reported with its path, since the path is what helps to find the
        // cause.
        const auto& error = *sent->error;
        fail(Failure::DaemonUnreachable, error.kind == DaemonClient::ClientError::Kind::notInstalled
                                             ? "socket " + services_.daemon->path() + " missing"
                                             : error.description());
        co_await restoreHoldFlags(attempt, before);
        co_return;
    }

    const Json& reply = sent->reply;
    const bool ok = isTrue(reply, "ok");
    if (!current()) {
        // In any other state a newer connect or a stop still under way is dealing with the daemon,
        // so the late reply is left alone.
        if (ok && state_.kind == Kind::Disconnected) {
            // The user's stop finished before this attempt came up: nothing may run behind it.
            log("vpn: cancelled attempt came up anyway — stopping it");
            co_await ask("disconnect", stopTimeout);
        }
        co_return;
    }
    if (ok) {
        // Set before the state, so that an observer of the connected state already finds the
        // credentials.
        services_.bypass.setActive(bypass);
        setState(State::connected(services_.clock.now()));
        log("vpn: sing-box started pid=" + printed(reply, "pid"));
        startMonitor();
        emit serviceTunnelStopRequested(QStringLiteral("the VPN is up"));
        co_return;
    }
    const auto error = text(reply, "error");
    // A cancelled start is not a failure: no error is posted and the state goes back to
    // disconnected.
    if (error == "cancelled") {
        setState(State::disconnected());
        co_return;
    }
    // The daemon's own code is shown as it came; the general start failure replaces it when the
    // reply has none.
    fail(error.value_or(std::string(Connection::code(Failure::VpnStartFailed))),
         text(reply, "detail"));
    co_await restoreHoldFlags(attempt, before);
}

// Repeats until the daemon answers, whatever the answer says: a delivered refusal is returned and
// not retried. With `attempt` given, the tries also end once a newer connect or stop has raised
// the counter.
QCoro::Task<std::optional<DaemonClient::Result>> VpnManager::sendWithRetry(
    Json request, int attempts, double timeout, std::optional<std::int64_t> attempt) {
    QPointer<VpnManager> self(this);
    for (int i = 1;; ++i) {
        // Tested before each send, so a stop during the pause keeps another connect from going
        // out.
        if (!self || (attempt && *attempt != connectAttempt_)) co_return std::nullopt;
        auto sending = services_.daemon->send(request, timeout);
        auto result = co_await sending;
        if (!self) co_return std::nullopt;
        // Returned without testing the attempt again: connect() has to see a late success in order
        // to stop that tunnel.
        if (result.delivered()) co_return result;
        log("vpn: daemon attempt " + std::to_string(i) + "/" + std::to_string(attempts) +
            " failed: " + result.error->description());
        // After this pause no member is read before the `self` check at the top of the loop; the
        // return below uses locals alone.
        co_await core::sleep(services_.clock, retryPause);
        if (i >= attempts) co_return result;
    }
}

void VpnManager::fail(Failure failure, const std::optional<std::string>& detail) {
    fail(std::string(Connection::code(failure)), detail);
}

void VpnManager::fail(const std::string& code, const std::optional<std::string>& detail) {
    log("vpn: failed " + code + (detail ? " — " + *detail : std::string()));
    // Posted before the state changes, so an observer of the failure finds its detail in the
    // relay.
    services_.errors.post(code, detail);
    setState(State::failed(code));
}

// Brings back the flags connect() cleared, as far as the daemon confirms them: if both were set
// and it reports no block, both stay false. With neither set before, the daemon is not asked.
QCoro::Task<> VpnManager::restoreHoldFlags(std::int64_t attempt, HoldFlags before) {
    if (!before.holding && !before.held) co_return;
    QPointer<VpnManager> self(this);
    const auto status = co_await ask("status", statusTimeout);
    // A newer attempt manages the flags itself, so a late answer must not overwrite them.
    if (!self || connectAttempt_ != attempt) co_return;
    if (!status.delivered()) {
        // The daemon cannot say; it had the block before this attempt and nothing lifted it.
        setKillSwitchHolding(before.holding);
        setHeldBySubscription(before.held);
        co_return;
    }
    const bool blocks = isTrue(status.reply, "killswitch");
    setKillSwitchHolding(blocks);
    setHeldBySubscription(before.held && blocks);
}

// ---- stop, hold, reload

void VpnManager::disconnect() {
    // Counted and lowered before stop(), so a restart in progress notices the stop and the status
    // shows Disconnecting instead of Switching.
    ++userStops_;
    setSwitching(false);
    stop();
}

void VpnManager::stop() {
    cancelMonitor();
    // A held block still needs the disconnect command even with no tunnel, since that is what
    // lifts it.
    if (state_.kind == Kind::Disconnected && !killSwitchHolding_) return;
    // Makes a connect in progress stale, so its later answer does not set the connected state.
    const std::int64_t attempt = ++connectAttempt_;
    log(state_.kind == Kind::Connecting ? "vpn: connection attempt cancelled by the user"
                                        : "vpn: disconnect requested by the app");
    setState(State::disconnecting());
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine. Captures would vanish with the temporary lambda while the coroutine is still
    // suspended.
    [](VpnManager* manager, std::int64_t attempt) -> QCoro::Task<> {
        QPointer<VpnManager> self(manager);
        auto result = co_await manager->ask("disconnect", stopTimeout);
        if (!self) co_return;
        auto finishing = manager->finishStop(attempt, std::move(result));
        co_await finishing;
    }(this, attempt);
}

void VpnManager::forgetStopped(bool holding, bool held) {
    services_.bypass.setActive(std::nullopt);
    setRecovering(false);
    // The flags first: observers of the state see the block as it is.
    setKillSwitchHolding(holding);
    setHeldBySubscription(held);
    setState(State::disconnected());
}

// When the daemon does not confirm the stop, its status gives one of three ends: no answer is a
// failure, a running or restarting engine goes back to connected and monitored, and otherwise the
// tunnel counts as stopped, with any remaining block shown.
QCoro::Task<> VpnManager::finishStop(std::int64_t attempt, DaemonClient::Result stopResult) {
    if (stopResult.delivered() && isTrue(stopResult.reply, "ok")) {
        forgetStopped();
        co_return;
    }
    // The stop may not have happened: the daemon's own status decides what the user sees.
    if (connectAttempt_ != attempt) co_return;
    log("vpn: disconnect failed: " + (stopResult.delivered()
                                          ? text(stopResult.reply, "error").value_or("no detail")
                                          : stopResult.error->description()));
    QPointer<VpnManager> self(this);
    const auto status = co_await ask("status", statusTimeout);
    if (!self || connectAttempt_ != attempt) co_return;
    if (!status.delivered()) {
        fail(Failure::DaemonUnreachable, status.error->description());
        co_return;
    }
    const Json& reply = status.reply;
    const bool running = isTrue(reply, "running");
    // An engine being restarted is shown as connected and recovering, the same picture the monitor
    // gives.
    if (running || isTrue(reply, "restarting")) {
        setRecovering(!running);
        setState(State::connected(sinceOf(reply, services_.clock)));
        startMonitor();
        co_return;
    }
    const bool blocks = isTrue(reply, "killswitch");
    // The subscription hold survives just while the daemon still blocks.
    forgetStopped(blocks, heldBySubscription_ && blocks);
}

QCoro::Task<> VpnManager::removeProfile() {
    QPointer<VpnManager> self(this);
    // A connect in progress or a held kill switch must not outlive the signed-in user.
    if (state_.kind != Kind::Disconnected || killSwitchHolding_) disconnect();
    // Returns as soon as the state is disconnected, or after the last check whatever the state, so
    // the caller is not held up by a daemon that does not answer.
    for (int i = 0; i < removeProfileChecks; ++i) {
        if (state_.kind == Kind::Disconnected) co_return;
        co_await core::sleep(services_.clock, removeProfileStep);
        if (!self) co_return;
    }
}

QCoro::Task<bool> VpnManager::holdForSubscriptionEnd() {
    QPointer<VpnManager> self(this);
    cancelMonitor();
    ++userStops_;
    setSwitching(false);
    // A connect still in progress becomes stale here and cannot bring the tunnel back after the
    // hold.
    const std::int64_t attempt = ++connectAttempt_;
    log("vpn: subscription ended — stopping sing-box, kill switch keeps the block");
    setState(State::disconnecting());

    const auto held = co_await ask("hold", stopTimeout);
    if (!self) co_return false;
    if (held.delivered() && isTrue(held.reply, "ok")) {
        const bool blocks = isTrue(held.reply, "killswitch");
        // The block that remains is there because of the subscription, so both flags take the one
        // answer.
        forgetStopped(blocks, blocks);
        co_return blocks;
    }
    // If the hold was refused or not delivered, an ordinary disconnect follows, and the false
    // result tells the caller that no hold was set up.
    auto stopped = co_await ask("disconnect", stopTimeout);
    if (!self) co_return false;
    auto finishing = finishStop(attempt, std::move(stopped));
    co_await finishing;
    co_return false;
}

QCoro::Task<bool> VpnManager::reloadTunnel(std::string reason) {
    // Outside the connected state no request is sent. After the wait the function reads the reply
    // alone, so it needs no check that the manager still exists.
    if (state_.kind != Kind::Connected) co_return false;
    auto sending =
        services_.daemon->send(Json{{"cmd", "reload"}, {"reason", std::move(reason)}}, logTimeout);
    const auto result = co_await sending;
    co_return result.delivered() && isTrue(result.reply, "ok");
}

// ---- adoption and monitor

QCoro::Task<> VpnManager::adoptRunningTunnel() {
    // Matches a new manager to what the daemon is already doing: a running tunnel becomes
    // connected, no tunnel and no block changes no state, and a block without a tunnel is put down
    // either to the ended subscription or to a crash.
    QPointer<VpnManager> self(this);
    const auto status = co_await ask("status", statusTimeout);
    if (!self || !status.delivered()) co_return;
    const Json& reply = status.reply;
    if (isTrue(reply, "running")) {
        // The daemon's start time is used, so the connected duration continues across a restart of
        // the application.
        const auto since = sinceOf(reply, services_.clock);
        log("vpn: adopted running tunnel (up since " + data::AppLog::stamp(since) + ")");
        setState(State::connected(since));
        startMonitor();
        co_return;
    }
    // A bypass of an earlier run no longer exists.
    services_.bypass.setActive(std::nullopt);
    if (!isTrue(reply, "killswitch")) co_return;
    services_.events.add(data::EventLog::Kind::killSwitch);
    // The daemon reports just that it blocks. This stored flag, written by setHeldBySubscription()
    // in the earlier run, tells the ended subscription from a lost tunnel.
    if (services_.settings.boolean(heldBySubscriptionKey).value_or(false)) {
        log("vpn: no tunnel — kill switch still holds the block after the subscription ended");
        setKillSwitchHolding(true);
        setHeldBySubscription(true);
        co_return;
    }
    log("vpn: no tunnel, kill switch is holding the block");
    setKillSwitchHolding(true);
    const std::string crashed(Connection::code(Failure::TunnelCrashed));
    services_.errors.post(crashed, text(reply, "last_error"));
    setState(State::failed(crashed));
}

void VpnManager::startMonitor() {
    // The old loop is cancelled before the new token exists, so two monitors do not go on polling
    // side by side.
    cancelMonitor();
    monitorToken_.emplace();
    monitor(*monitorToken_);
}

void VpnManager::cancelMonitor() {
    // Dropping the token would not be enough, because the loop holds its own copy; it has to be
    // cancelled first.
    if (monitorToken_) monitorToken_->cancel();
    monitorToken_.reset();
}

// Polls the daemon while the state is connected. The pause comes first, so the first question goes
// out 2 s after the start.
QCoro::Task<> VpnManager::monitor(core::CancelToken token) {
    QPointer<VpnManager> self(this);
    while (!token.isCancelled()) {
        co_await core::sleep(services_.clock, monitorPeriod, token);
        if (!self || token.isCancelled() || state_.kind != Kind::Connected) co_return;
        const auto status = co_await ask("status", statusTimeout);
        // A reply already on its way when the monitor was stopped is still judged.
        if (!self) co_return;
        // Silence from the daemon says nothing about the engine, so the state stays and the next
        // period asks again.
        if (!status.delivered()) continue;
        const Json& reply = status.reply;

        if (isTrue(reply, "running")) {
            if (recovering_) {
                setRecovering(false);
                log("vpn: tunnel recovered by the daemon");
                // The restarted engine has a new start time, so the connected state is set again
                // with it.
                setState(State::connected(sinceOf(reply, services_.clock)));
            }
            continue;
        }
        if (isTrue(reply, "restarting")) {
            // The flag limits the log line and the event to one for each outage, although the loop
            // sees the same status every 2 s. The state stays connected meanwhile.
            if (!recovering_) {
                setRecovering(true);
                log("vpn: sing-box died — daemon is restarting it (attempt " +
                    printed(reply, "restart_attempt") + ")");
                services_.events.add(data::EventLog::Kind::reconnecting);
            }
            continue;
        }

        const auto lastError = text(reply, "last_error");
        setRecovering(false);
        log("vpn: sing-box died — " + lastError.value_or("no detail"));
        // Set first, because both the event below and the text of the notification depend on it.
        setKillSwitchHolding(isTrue(reply, "killswitch"));
        services_.events.add(killSwitchHolding_ ? data::EventLog::Kind::killSwitch
                                                : data::EventLog::Kind::failed);
        services_.bypass.setActive(std::nullopt);
        notifyTunnelLost();
        const std::string crashed(Connection::code(Failure::TunnelCrashed));
        services_.errors.post(crashed, lastError);
        setState(State::failed(crashed));
        // A cancelled token means `monitorToken_` may already belong to a newer monitor, started
        // by an observer or during the last question; resetting it would leave that one beyond the
        // reach of cancelMonitor().
        if (!token.isCancelled()) monitorToken_.reset();
        co_return;
    }
}

void VpnManager::notifyTunnelLost() {
    const data::LocalizationProvider& texts = services_.texts;
    // The text depends on whether traffic is blocked or flows without the tunnel, so the
    // kill-switch flag must be up to date before the call.
    const std::string body =
        texts.string(killSwitchHolding_ ? "banner_ks_holding_text" : "notif_tunnel_lost_body");
    emit notificationRequested(QString::fromLatin1(tunnelLostIdentifier),
                               QString::fromStdString(texts.string("notif_tunnel_lost_title")),
                               QString::fromStdString(body));
}

// ---- support queries

QCoro::Task<std::optional<Json>> VpnManager::daemonStatus() {
    const auto status = co_await ask("status", statusTimeout);
    if (!status.delivered()) co_return std::nullopt;
    co_return status.reply;
}

namespace {
std::vector<std::string> linesOf(const DaemonClient::Result& result) {
    if (!result.delivered()) return {};
    auto it = result.reply.find("lines");
    if (it == result.reply.end() || !it->is_array()) return {};
    std::vector<std::string> lines;
    for (const auto& line : *it) {
        // One element that is not text discards all the lines; an empty list thus covers no
        // answer, a malformed one and an empty log alike.
        if (!line.is_string()) return {};
        lines.push_back(line.get<std::string>());
    }
    return lines;
}
}  // namespace

QCoro::Task<std::vector<std::string>> VpnManager::singboxLog(int lines, bool previous) {
    auto sending = services_.daemon->send(
        Json{{"cmd", "log"}, {"lines", lines}, {"previous", previous}}, logTimeout);
    const auto result = co_await sending;
    co_return linesOf(result);
}

QCoro::Task<std::vector<std::string>> VpnManager::daemonDetails(int lines) {
    auto sending = services_.daemon->send(Json{{"cmd", "log"}, {"lines", lines}, {"daemon", true}},
                                          logTimeout);
    const auto result = co_await sending;
    co_return linesOf(result);
}

QCoro::Task<bool> VpnManager::clearSingboxLog() {
    const auto result = co_await ask("log_clear", logTimeout);
    co_return result.delivered() && isTrue(result.reply, "ok");
}

// Requests are made outside the co_await expression: GCC 12 can destroy argument temporaries
// there twice.
QCoro::Task<DaemonClient::Result> VpnManager::ask(const char* cmd, double timeout) {
    auto sending = services_.daemon->send(command(cmd), timeout);
    co_return co_await sending;
}

}  // namespace nimbra::vpn
