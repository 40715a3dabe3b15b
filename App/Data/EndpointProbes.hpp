#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/Net/Session.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

// Which base addresses of the backend and of the account sites answer, and the fail-over that
// persists a live one in Endpoints. A probe is a HEAD on the base address; any HTTP answer whose
// status is not dead counts as alive. Every network failure, dead status and unparsable address
// shows only as "not alive": nothing here fails or logs. Probes run one after another, never two
// at a time. Main thread only.
class EndpointProbes {
public:
    // The control bypass's probe session while a tunnel with the bypass runs, else null.
    using BypassProbeSession = std::function<std::shared_ptr<net::Session>()>;
    // Whether an account site answers through a recently used service tunnel.
    using ReachesAnySite = std::function<QCoro::Task<bool>(core::CancelToken)>;

    // How long a page probe's success is remembered per base address.
    static constexpr std::chrono::seconds pagesMemory{120};

    // `endpoints` and `clock` outlive this object. Without `reachesAnySite` no service tunnel is
    // in use and it answers no.
    EndpointProbes(Endpoints& endpoints, core::Clock& clock, BypassProbeSession bypass = {},
                   ReachesAnySite reachesAnySite = {});

    // The primary when it answers (the proxies are then not probed), else the proxy with the
    // smallest round trip, the earlier one on a tie; nothing when none answers.
    QCoro::Task<std::optional<std::string>> pickAlive(EndpointGroup group,
                                                      core::CancelToken cancel = {});
    // Picks among the backend's (or a site's) candidates and makes the pick the active base
    // when it is another than the one in use.
    QCoro::Task<Endpoints::Failover> failoverBackend(core::CancelToken cancel = {});
    QCoro::Task<Endpoints::Failover> failoverPaymenter(std::string site,
                                                       core::CancelToken cancel = {});
    // Whether the backend's primary answers, whatever the fail-over chose.
    QCoro::Task<bool> primaryAnswersDirectly(core::CancelToken cancel = {});
    // Drops each persisted choice whose primary answers again; probes only primaries, and only
    // where a choice other than the primary is stored.
    QCoro::Task<> resetToPrimaryIfAlive(core::CancelToken cancel = {});
    // Whether the site's payment base answers on the plain path web pages take (never through
    // the bypass). A success is remembered for pagesMemory per base address.
    QCoro::Task<bool> siteAnswersForPages(std::string site, core::CancelToken cancel = {});
    // Whether some known site answers directly, else through the service tunnel. Persists no
    // choice.
    QCoro::Task<bool> anyPaymenterReachable(core::CancelToken cancel = {});

    // For an owner about to go, after cancelling its probes: each probe whose caller has
    // cancelled ends now as not alive, its caller resumed inside this call while what it resumes
    // into exists (a cancel alone ends it at a later turn). Other callers' probes run on.
    void abortCancelled();

private:
    struct Running {
        std::shared_ptr<net::Session> session;
        core::CancelToken cancel;
    };

    // The round trip in whole milliseconds when alive. Without a session: the bypass's probe
    // session when there is one, else the plain one.
    QCoro::Task<std::optional<std::chrono::milliseconds>> probe(
        std::string base, std::shared_ptr<net::Session> session, core::CancelToken cancel);
    std::shared_ptr<net::Session> plainSession();

    Endpoints& endpoints_;
    core::Clock& clock_;
    BypassProbeSession bypass_;
    ReachesAnySite reachesAnySite_;
    std::shared_ptr<net::Session> plain_;
    std::map<std::string, core::Clock::TimePoint> pagesAnswered_;
    std::list<Running> running_;
};

}  // namespace nimbra::data
