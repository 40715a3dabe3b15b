/*
 * Finds out which base addresses answer and turns that into a stored fail-over choice. The checks
 * rest on probe(), which sends one HEAD and gives a round trip or nothing; pickAlive() uses it to
 * choose from a group, and the fail-over calls compare the pick with the base in use before
 * writing it through endpoints_. Requests in flight stay listed in running_, so that
 * abortCancelled() can end them once their caller has cancelled. Page probes keep to the plain
 * session and share a short memory of successes.
 */
#include "App/Data/EndpointProbes.hpp"

#include <vector>

#include <QString>
#include <QUrl>

namespace nimbra::data {

using std::chrono::milliseconds;

EndpointProbes::EndpointProbes(Endpoints& endpoints, core::Clock& clock, BypassProbeSession bypass,
                               ReachesAnySite reachesAnySite)
    : endpoints_(endpoints),
      clock_(clock),
      bypass_(std::move(bypass)),
      reachesAnySite_(std::move(reachesAnySite)) {}

std::shared_ptr<net::Session> EndpointProbes::plainSession() {
    if (!plain_) plain_ = net::Session::direct(clock_, net::timeouts::probe);
    return plain_;
}

QCoro::Task<std::optional<milliseconds>> EndpointProbes::probe(
    std::string base, std::shared_ptr<net::Session> session, core::CancelToken cancel) {
    const QUrl url(QString::fromStdString(base), QUrl::StrictMode);
    if (!url.isValid()) co_return std::nullopt;
    net::Request request;
    request.method = "HEAD";
    request.url = url;
    // Also bounds a probe sent on a session made for longer exchanges.
    request.totalTimeout = net::timeouts::probe.total;

    if (cancel.isCancelled()) co_return std::nullopt;
    const auto start = clock_.now();
    // The bypass is asked again for each probe without a session, so a tunnel that starts or stops
    // counts from the next probe on.
    if (!session && bypass_) session = bypass_();
    if (!session) session = plainSession();
    // The probe's own token: the caller's cancellation reaches it, and abortCancelled() finds it.
    core::CancelToken own;
    const auto forward = cancel.onCancel([own]() mutable { own.cancel(); });
    // A list keeps this iterator valid while other callers' probes are added and removed during
    // the await.
    const auto entry = running_.insert(running_.end(), Running{session, own});
    auto sending = session->send(std::move(request), own);
    const net::Result result = co_await sending;
    running_.erase(entry);
    if (own.isCancelled() || !result || Endpoints::isDeadStatus(result.response().status))
        co_return std::nullopt;
    co_return std::chrono::duration_cast<milliseconds>(clock_.now() - start);
}

void EndpointProbes::abortCancelled() {
    // Copied out first: an abort resumes the waiting probe inside this call, and that probe erases
    // its own entry from running_, which would break a loop over the list itself.
    std::vector<Running> cancelled;
    for (const Running& probe : running_) {
        if (probe.cancel.isCancelled()) cancelled.push_back(probe);
    }
    for (const Running& probe : cancelled) probe.session->abort(probe.cancel);
}

QCoro::Task<std::optional<std::string>> EndpointProbes::pickAlive(EndpointGroup group,
                                                                  core::CancelToken cancel) {
    if (group.primary && co_await probe(*group.primary, nullptr, cancel)) co_return group.primary;
    std::optional<std::string> fastest;
    milliseconds best{};
    for (const std::string& proxy : group.proxies) {
        const auto time = co_await probe(proxy, nullptr, cancel);
        // Times are whole milliseconds, cut down, so 50.2 and 50.9 tie at 50. With answers of 80,
        // 50 and 50 the second proxy wins, since the third is not strictly faster.
        if (time && (!fastest || *time < best)) {
            fastest = proxy;
            best = *time;
        }
    }
    co_return fastest;
}

QCoro::Task<Endpoints::Failover> EndpointProbes::failoverBackend(core::CancelToken cancel) {
    const auto pick = co_await pickAlive(endpoints_.backendGroup(), cancel);
    if (!pick) co_return Endpoints::Failover::noneAlive;
    // The base in use as it is now, after the probes.
    if (*pick == endpoints_.backendBase()) co_return Endpoints::Failover::unchanged;
    endpoints_.setActiveBackend(*pick);
    co_return Endpoints::Failover::switched;
}

QCoro::Task<Endpoints::Failover> EndpointProbes::failoverPaymenter(std::string site,
                                                                   core::CancelToken cancel) {
    const auto pick = co_await pickAlive(endpoints_.paymenterGroup(site), cancel);
    if (!pick) co_return Endpoints::Failover::noneAlive;
    if (*pick == endpoints_.paymenterBase(site)) co_return Endpoints::Failover::unchanged;
    endpoints_.setActivePaymenter(site, *pick);
    co_return Endpoints::Failover::switched;
}

QCoro::Task<bool> EndpointProbes::primaryAnswersDirectly(core::CancelToken cancel) {
    // The primary can be dereferenced because backendGroup() returns either a group that names one
    // or the built-in group.
    const auto time = co_await probe(*endpoints_.backendGroup().primary, nullptr, cancel);
    co_return time.has_value();
}

QCoro::Task<> EndpointProbes::resetToPrimaryIfAlive(core::CancelToken cancel) {
    if (const auto active = endpoints_.activeBackend()) {
        const std::string primary = *endpoints_.backendGroup().primary;
        // A fail-over may have stored the primary itself; then there is nothing to win and no
        // probe is sent. Clearing the choice makes backendBase() fall back to the primary.
        if (*active != primary && co_await probe(primary, nullptr, cancel)) {
            endpoints_.clearActiveBackend();
        }
    }
    for (const std::string& site : endpoints_.knownSites()) {
        const auto active = endpoints_.activePaymenter(site);
        if (!active) continue;
        const std::string primary = *endpoints_.paymenterGroup(site).primary;
        if (*active != primary && co_await probe(primary, nullptr, cancel)) {
            endpoints_.clearActivePaymenter(site);
        }
    }
}

QCoro::Task<bool> EndpointProbes::siteAnswersForPages(std::string site, core::CancelToken cancel) {
    const std::string base = endpoints_.paymenterBase(site);
    if (const auto found = pagesAnswered_.find(base); found != pagesAnswered_.end()) {
        // A clock set back before the success does not stretch the memory.
        const auto since = clock_.now() - found->second;
        // A success 119 seconds old still answers; at 120 seconds the base is probed again.
        if (since >= core::Clock::Duration::zero() && since < pagesMemory) co_return true;
    }
    // Pages load on the plain path, so the bypass must not answer for them.
    const bool alive = (co_await probe(base, plainSession(), std::move(cancel))).has_value();
    // Only a success is stored, under the base that was probed, even if a fail-over has changed
    // the site's base meanwhile.
    if (alive) pagesAnswered_[base] = clock_.now();
    co_return alive;
}

QCoro::Task<bool> EndpointProbes::anyPaymenterReachable(core::CancelToken cancel) {
    for (const std::string& site : endpoints_.knownSites()) {
        if (co_await pickAlive(endpoints_.paymenterGroup(site), cancel)) co_return true;
    }
    // An empty function cannot be called, so its absence is a plain no.
    if (!reachesAnySite_) co_return false;
    co_return co_await reachesAnySite_(std::move(cancel));
}

}  // namespace nimbra::data
