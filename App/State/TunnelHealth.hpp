#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>

#include "App/Core/CancelToken.hpp"
#include "App/State/AccountStore.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::vpn {
class VpnManager;
}

namespace nimbra::app {

class AppServices;

// The running tunnel's health: the watch while connected, the exit address seen through it, the
// verification and broken flags, the DNS diagnosis, and the automatic reload of a tunnel that
// carries no traffic.
class TunnelHealth : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Whether the system resolver resolves a name (blocking; never on the main thread);
        // getaddrinfo when empty.
        std::function<bool(const std::string& host)> resolves;
    };
    struct Services {
        AppServices& app;
        vpn::VpnManager& vpn;
        AccountStore& account;
    };

    TunnelHealth(Services services, Hooks hooks, QObject* parent = nullptr);
    ~TunnelHealth() override;

    // Asks the connection for a restart on another server (the watch's last resort); wired by
    // the owner.
    void setRestart(std::function<QCoro::Task<>(std::string reason)> restart) {
        restart_ = std::move(restart);
    }

    const std::optional<std::string>& externalIP() const { return externalIP_; }
    void setExternalIP(std::optional<std::string> value);
    bool connectionBroken() const { return connectionBroken_; }
    void setConnectionBroken(bool value);
    bool dnsBroken() const { return dnsBroken_; }
    bool connectionVerifying() const { return connectionVerifying_; }

    // The next exit address found is the journal's "connected" entry (or not, when false).
    void expectConnectedEvent(bool value) { pendingConnectedEvent_ = value; }
    // The tunnel is stopped on purpose: every lookup ends and every flag falls (the watch and
    // the broken flag first, the findings after).
    void reset();
    void stopWatching();
    void clearFindings();

    void ensureTunnelWatch();
    // The main window went to the background: the watch stops until a return to the foreground,
    // a connect or an exit-address lookup starts it again.
    void onBackground();
    void beginVerifying();
    void endVerifying();
    // Logs whether names resolve through the tunnel; `context` goes into the line. Writes
    // nothing once `cancel` is cancelled or the tunnel is no longer connected.
    QCoro::Task<> logDnsHealth(std::string context, core::CancelToken cancel = {});
    // One lookup sequence of the exit address; returns when it has ended or was cancelled.
    QCoro::Task<> updateExternalIP();

signals:
    void changed();
    void externalIPChanged();
    void connectionBrokenChanged();
    void dnsBrokenChanged();
    void connectionVerifyingChanged();
    // The API client found the tunnel carrying no traffic (queued to the main loop).
    void tunnelCarriesNoTraffic();

private:
    template <class T>
    void publish(T& field, T value, void (TunnelHealth::*signal)());
    bool tunnelConnected() const;
    void setDnsBroken(bool value);
    void setConnectionVerifying(bool value);
    void noteTunnelCarriesNoTraffic();
    // True when a reload was started.
    bool autoReloadTunnel(std::string reason);
    QCoro::Task<> reloadTunnel(std::string reason);
    QCoro::Task<> tunnelWatch(core::CancelToken cancel);
    // What the watch does after its second miss in a row and after each further one.
    QCoro::Task<> watchMissedTwice(std::int64_t& misses, core::CancelToken cancel);
    // Whether a name resolves within `timeout`, looked up off the main thread.
    QCoro::Task<bool> dnsWorks(std::chrono::milliseconds timeout);
    QCoro::Task<> exitAddressSequence(core::CancelToken cancel);
    QCoro::Task<> noteConnected(std::string exitIP);

    AppServices& app_;
    vpn::VpnManager& vpn_;
    AccountStore& account_;
    Hooks hooks_;
    std::function<QCoro::Task<>(std::string)> restart_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Cancelled when the object goes: waits that have no token of their own end at once.
    core::CancelToken lifetime_;

    std::optional<std::string> externalIP_;
    bool connectionBroken_ = false;
    bool dnsBroken_ = false;
    bool connectionVerifying_ = false;
    bool pendingConnectedEvent_ = false;
    std::optional<core::CancelToken> verifyDeadlineTask_;
    std::optional<core::CancelToken> tunnelWatchTask_;
    std::optional<core::CancelToken> ipTask_;
    std::vector<core::Clock::TimePoint> noTrafficSignals_;
    core::Clock::TimePoint lastAutoReload_ = core::Clock::TimePoint::min();
};

template <class T>
inline void TunnelHealth::publish(T& field, T value, void (TunnelHealth::*signal)()) {
    field = std::move(value);
    emit(this->*signal)();
    emit changed();
}

}  // namespace nimbra::app
