#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "App/Core/Completion.hpp"
#include "App/Data/Net/Session.hpp"
#include "App/VPN/ServiceTunnel.hpp"
#include "App/VPN/ServiceTunnelProcess.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {
class AppLog;
class ClientCountry;
class EndpointProbes;
class Endpoints;
class KeyValueStore;
}  // namespace nimbra::data

namespace nimbra::app {
class AppSettings;
}

namespace nimbra::vpn {

// The local proxy port that embedded account-site pages use while the service tunnel runs, with
// the credentials the port asks for, and how many open pages use it. Safe from any thread.
class ServicePages {
public:
    // The proxy for a page being created; nothing when no tunnel offers one. A proxy handed out
    // counts as a page in use until release().
    std::optional<net::LocalProxy> configure();
    // A page that configure() pointed at the proxy has closed.
    void release();
    int inUse() const;

    std::optional<net::LocalProxy> port() const;
    // Returns the previous value.
    std::optional<net::LocalProxy> setPort(std::optional<net::LocalProxy> proxy);

private:
    mutable std::mutex lock_;
    std::optional<net::LocalProxy> port_;
    int inUse_ = 0;
};

// The verdict of the variant probes so far, slot by slot in trying order.
enum class ProbeSlot { unknown, alive, dead };
struct ProbeVerdict {
    bool decided = false;
    std::optional<std::size_t> winner;
};
// Walks from the first slot: an alive slot wins, a dead one lets the walk go on, an unknown one
// leaves it undecided; all dead is decided without a winner. So the trying order decides among
// variants that answer, and a later one wins early only once every earlier one has failed.
ProbeVerdict walkProbeSlots(const std::vector<ProbeSlot>& states);
// When time is up: the first slot known alive, whatever comes before it.
std::optional<std::size_t> firstAliveSlot(const std::vector<ProbeSlot>& states);

// Decides when the application's own engine (the service tunnel) runs: starts it when the
// service cannot be reached directly, picks the variant that really reaches the backend, hands
// out the session through its local proxy, keeps it for a use window and stops it when the
// direct path answers again, the VPN comes up or it stops answering. Main thread only; the
// operations suspend while they wait, and other calls run in between.
class ServiceTunnelRoute {
public:
    static constexpr std::chrono::seconds useWindow{300};
    static constexpr std::chrono::seconds startBlock{60};
    static constexpr std::chrono::seconds probeDeadline{8};

    struct Services {
        core::Clock& clock;
        data::AppLog& log;
        // "service_tunnel_last_good".
        data::KeyValueStore& settings;
        // The DNS resolver the engine uses.
        const app::AppSettings& preferences;
        const data::Endpoints& endpoints;
        data::EndpointProbes& probes;
        data::ClientCountry& country;
        const ServiceTunnels& tunnels;
        ServiceTunnelProcess& process;
        ServicePages& pages;
        // Whether the network can be used at all; a start is not tried (and not blocked) when not.
        std::function<bool()> pathUsable;
        // The identifier of the current time zone ("Asia/Shanghai").
        std::function<std::optional<std::string>()> timeZone;
    };

    explicit ServiceTunnelRoute(Services services);
    // Ends a running engine, and a start under way inside this call (with the engine it launched).
    ~ServiceTunnelRoute();
    ServiceTunnelRoute(const ServiceTunnelRoute&) = delete;
    ServiceTunnelRoute& operator=(const ServiceTunnelRoute&) = delete;

    // The session of a running tunnel inside its use window (renewed when it has just run out
    // and is still needed); never starts anything.
    QCoro::Task<std::shared_ptr<net::Session>> recentSession();
    // The running tunnel's session, else the start in progress, else a new start. Nothing within
    // 60 s of a failed start, without a usable network, or when the start fails.
    QCoro::Task<std::shared_ptr<net::Session>> session();
    // A request through the tunnel got a usable answer: opens or extends the use window.
    void noteSuccess(std::string_view trigger);
    // Ends the tunnel; also ends a start in progress, which then touches nothing.
    void stop(std::string_view reason);
    // Makes sure the site's pages can load, through the tunnel when the site does not answer
    // directly.
    QCoro::Task<void> preparePages(std::string site);
    // Whether some known site's primary payment host answers through the recent session.
    QCoro::Task<bool> reachesAnySite();
    // The engine with that process id ended; late reports are ignored.
    void processExited(pid_t pid);

    bool running() const;

private:
    struct Chosen {
        std::string id;
        int port = 0;
        std::shared_ptr<net::Session> session;
    };
    QCoro::Task<std::shared_ptr<net::Session>> start(std::uint64_t generation);
    QCoro::Task<std::optional<std::size_t>> pickAlive(
        const std::vector<ServiceTunnelCandidate>& candidates);
    void fail();
    void clearRunning();
    std::shared_ptr<net::Session> makeSession(const net::LocalProxy& proxy) const;

    Services services_;
    std::shared_ptr<ServiceTunnelProcess::Engine> process_;
    std::optional<Chosen> chosen_;
    std::optional<core::Clock::TimePoint> until_;
    std::optional<core::Clock::TimePoint> failedAt_;
    std::optional<core::Completion<std::shared_ptr<net::Session>>> starting_;
    // Moves on with every stop, so a start that a stop overtook knows to back out.
    std::uint64_t generation_ = 0;
    // Cancels the waits of the start in progress when a stop comes.
    core::CancelToken startCancel_;
    // Cancelled as the route goes: ends the start's wait for its ports at once, while the clock
    // and the process it uses still exist.
    core::CancelToken ending_;
    // Exit reports hold it weakly, so none reaches a route that is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbra::vpn
