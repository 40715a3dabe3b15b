#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include "App/Core/CancelToken.hpp"
#include "App/VPN/Connection.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/DaemonRegistrar.hpp"
#include "App/VPN/SplitTunnelRules.hpp"
#include "App/VPN/TunnelTypes.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {
class AppLog;
class Endpoints;
class EventLog;
class KeyValueStore;
class LocalizationProvider;
class TunnelErrorRelay;
}  // namespace nimbra::data

namespace nimbra::vpn {

class BypassCredentials;
class ServiceTunnels;

// Everything the connection manager works with, handed in once by whoever makes it (the
// application, a tool, a test with fakes). The manager looks nothing up for itself; every
// service outlives it.
struct VpnServices {
    std::shared_ptr<DaemonClient> daemon;
    std::shared_ptr<DaemonRegistrar> registrar;
    core::Clock& clock;
    data::AppLog& log;
    data::EventLog& events;
    // The application's settings: the held-by-subscription flag lives there.
    data::KeyValueStore& settings;
    data::TunnelErrorRelay& errors;
    BypassCredentials& bypass;
    // The control hosts the bypass lets out of the tunnel, read afresh for each connect.
    const data::Endpoints& endpoints;
    // While a variant list is in force, the tunnel leaves the service tunnel's own engine out.
    const ServiceTunnels& serviceTunnels;
    std::filesystem::path serviceTunnelBinary;
    // The texts of the manager's notifications, in the interface language.
    const data::LocalizationProvider& texts;
    // This application's own programs, for split tunnelling's include mode.
    SplitTunnelRules::Environment programs = {};
};

// The connection manager: owns the tunnel's state as the user sees it, and connects, stops,
// holds and watches the tunnel through the daemon. Lives on the main thread; every operation that
// waits is a coroutine there, and the newest connect, stop or hold wins (the attempt counter).
class VpnManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(nimbra::vpn::Connection::State state READ connectionState NOTIFY stateChanged)
    Q_PROPERTY(nimbra::vpn::Connection::Failure failure READ failure NOTIFY stateChanged)
    // The failure's wire code, the key of its text ("err_" + code); empty unless failed.
    Q_PROPERTY(QString failureCode READ failureCode NOTIFY stateChanged)
    Q_PROPERTY(QDateTime connectedSince READ connectedSince NOTIFY stateChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool killSwitchHolding READ killSwitchHolding NOTIFY killSwitchHoldingChanged)
    Q_PROPERTY(bool heldBySubscription READ heldBySubscription WRITE setHeldBySubscription NOTIFY
                   heldBySubscriptionChanged)
    Q_PROPERTY(bool recovering READ recovering NOTIFY recoveringChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY activityChanged)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY activityChanged)

public:
    struct State {
        using Kind = Connection::State;
        Kind kind = Kind::Disconnected;
        core::Clock::TimePoint since{};  // connected
        std::string code;                // failed: the failure's wire code, also its text's key

        static State connected(core::Clock::TimePoint since) {
            return {Kind::Connected, since, {}};
        }
        static State failed(std::string code) { return {Kind::Failed, {}, std::move(code)}; }
        static State disconnected() { return {Kind::Disconnected, {}, {}}; }
        static State connecting() { return {Kind::Connecting, {}, {}}; }
        static State disconnecting() { return {Kind::Disconnecting, {}, {}}; }
        Connection::Failure failure() const { return Connection::failureOf(code); }
        bool operator==(const State&) const = default;
    };

    // What the user sees of the tunnel: the engine's state, or Switching while a restart runs
    // (its stop and the connect after it are one switch to the user).
    enum class Status { Disconnected, Connecting, Connected, Disconnecting, Failed, Switching };
    Q_ENUM(Status)

    // The steps of a restart, run while the status is Switching.
    struct RestartSteps {
        // Runs first; false abandons the restart before anything is stopped. None: go on.
        std::function<QCoro::Task<bool>()> prepare;
        // Brings the tunnel up again once it is down; skipped when the user stopped meanwhile.
        std::function<QCoro::Task<>()> reconnect;
    };

    static constexpr const char* const& expectedDaemonVersion = protocol::daemonVersion;
    static constexpr const char* heldBySubscriptionKey = "vpn_held_by_subscription";
    static constexpr const char* tunnelLostIdentifier = "tunnel_lost";

    // Starts a task that adopts a tunnel or kill switch the daemon kept from an earlier run.
    explicit VpnManager(VpnServices services, QObject* parent = nullptr);
    ~VpnManager() override;

    const State& state() const { return state_; }
    Connection::State connectionState() const { return state_.kind; }
    Connection::Failure failure() const { return state_.failure(); }
    QString failureCode() const;
    QDateTime connectedSince() const;
    Status status() const;
    bool switching() const { return switching_; }
    bool killSwitchHolding() const { return killSwitchHolding_; }
    bool heldBySubscription() const { return heldBySubscription_; }
    // Every assignment is written to the defaults.
    void setHeldBySubscription(bool value);
    bool recovering() const { return recovering_; }
    // A tunnel is up or coming up, or the kill switch holds for the ended subscription.
    bool isActive() const;
    bool isStopping() const;
    std::int64_t connectAttempt() const { return connectAttempt_; }

    // Never fails: the outcome is the new state.
    QCoro::Task<> connect(TunnelConfig config);
    // The user's stop. Returns at once; the daemon request and the final state follow.
    void disconnect();
    // Restarts the tunnel: Switching from the call until the last overlapping restart has
    // ended; stops it, waits (about 5 s at most) for it to be down, then reconnects. `reason`
    // goes into the log. False when `prepare` abandoned it.
    QCoro::Task<bool> restart(std::string reason, RestartSteps steps);
    // Resumes once `reached()` holds, checked now and at every change of the state; false when
    // `limit` passed on the clock first or the manager went.
    QCoro::Task<bool> waitUntil(std::function<bool()> reached, core::Clock::Duration limit);
    // Stops whatever runs or holds, and waits (about 3 s at most) for `disconnected`.
    QCoro::Task<> removeProfile();
    // Stops the engine but keeps the kill switch; true when the daemon says it still blocks.
    QCoro::Task<bool> holdForSubscriptionEnd();
    QCoro::Task<bool> reloadTunnel(std::string reason);

    // Support-log queries; they change nothing.
    QCoro::Task<std::optional<Json>> daemonStatus();
    QCoro::Task<std::vector<std::string>> singboxLog(int lines, bool previous);
    QCoro::Task<std::vector<std::string>> daemonDetails(int lines);
    // Whether the daemon confirmed that it emptied the engine's logs.
    QCoro::Task<bool> clearSingboxLog();

signals:
    void stateChanged();
    // The state or the switching changed.
    void statusChanged();
    void killSwitchHoldingChanged();
    void heldBySubscriptionChanged();
    void recoveringChanged();
    void activityChanged();
    // The tunnel came up: the service tunnel is to stop.
    void serviceTunnelStopRequested(const QString& reason);
    // A user notification to show at once.
    void notificationRequested(const QString& identifier, const QString& title,
                               const QString& body);

private:
    struct HoldFlags {
        bool holding = false;
        bool held = false;
    };

    // The first reply, or the last try's error; nothing when a newer attempt cut it short.
    QCoro::Task<std::optional<DaemonClient::Result>> sendWithRetry(
        Json request, int attempts, double timeout, std::optional<std::int64_t> attempt);
    // One try of a plain command.
    QCoro::Task<DaemonClient::Result> ask(const char* cmd, double timeout);
    void fail(const std::string& code, const std::optional<std::string>& detail = std::nullopt);
    void fail(Connection::Failure failure, const std::optional<std::string>& detail = std::nullopt);
    void log(const std::string& line);
    // After a failed connect the hold flags follow the daemon's kill switch again.
    QCoro::Task<> restoreHoldFlags(std::int64_t attempt, HoldFlags before);
    QCoro::Task<> finishStop(std::int64_t attempt, DaemonClient::Result stopResult);
    QCoro::Task<> adoptRunningTunnel();
    void startMonitor();
    void cancelMonitor();
    QCoro::Task<> monitor(core::CancelToken token);
    void notifyTunnelLost();
    // Bypass forgotten, flags set, state `disconnected`.
    void forgetStopped(bool holding = false, bool held = false);

    // The daemon request of a stop; the switching stays as it is.
    void stop();
    void setSwitching(bool value);
    void setState(State state);
    void setKillSwitchHolding(bool value);
    void setRecovering(bool value);

    VpnServices services_;

    State state_;
    bool switching_ = false;
    // Restarts under way; only the last one to end lowers `switching_`.
    int restarts_ = 0;
    // The user's stops (and the subscription's holds): a restart that sees one does not
    // reconnect.
    std::int64_t userStops_ = 0;
    bool killSwitchHolding_ = false;
    bool heldBySubscription_ = false;
    bool recovering_ = false;
    std::optional<core::CancelToken> monitorToken_;
    std::int64_t connectAttempt_ = 0;
};

}  // namespace nimbra::vpn
