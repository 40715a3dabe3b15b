/*
 * Runs a sing-box engine with one local proxy port per tunnel variant and hands out an HTTP
 * session through the variant that reached the backend. session() returns the live session, joins
 * a start in progress or runs start(), which orders the variants, launches the engine, waits for
 * its ports and has pickAlive() probe them side by side. A tunnel counts as up once both process_
 * and chosen_ are set; until_ opens later, with the first success noted. Other calls run during
 * every co_await, so after a wait the coroutines recheck alive_ or generation_ before touching
 * members.
 */
#include "App/VPN/ServiceTunnelRoute.hpp"

#include <unistd.h>

#include <set>

#include <QJsonDocument>
#include <QJsonParseError>

#include "App/Core/Sleep.hpp"
#include "App/Data/ClientCountry.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "App/VPN/ServiceTunnelProcess.hpp"
#include "App/VPN/SingboxConfigBuilder.hpp"

namespace nimbra::vpn {

namespace {

// Const, so a co_return cannot move from it; callers read the null pointer as no tunnel to use.
const std::shared_ptr<net::Session> noSession;

// A task's co_return of a non-local lvalue moves from it; members are handed out as copies.
std::shared_ptr<net::Session> copy(const std::shared_ptr<net::Session>& session) {
    return session;
}

// Holds the id of the last winner. start() passes it to the ordering and overwrites it only after
// a variant has won, so a failed start keeps the old value.
constexpr std::string_view lastGoodKey = "service_tunnel_last_good";

// An answer without a code reads "unknown by" followed by its source.
std::string countryText(const data::ClientCountry::Answer& answer) {
    return answer.code.value_or("unknown") + " by " + answer.source;
}

net::LocalProxy proxyOf(const ServiceTunnelCandidate& candidate) {
    return {candidate.port, QString::fromStdString(candidate.username),
            QString::fromStdString(candidate.password)};
}

// An array, an empty body or a truncated one gives false, so an HTML page sent with status 200
// does not pass for a backend answer.
bool isJsonObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

}  // namespace

// --- ServicePages -----------------------------------------------------------------------------

std::optional<net::LocalProxy> ServicePages::configure() {
    // port() locks lock_ itself and the mutex is not recursive, so the guard below may be taken
    // only after it has returned.
    const auto proxy = port();
    // Port 0 or 65536 yields nothing and leaves the count alone; only a proxy really handed out
    // needs a release().
    if (!proxy || proxy->port <= 0 || proxy->port > 65535) return std::nullopt;
    std::lock_guard guard(lock_);
    ++inUse_;
    return proxy;
}

void ServicePages::release() {
    std::lock_guard guard(lock_);
    // A surplus release leaves the count at 0. A negative one would look like open pages to
    // recentSession(), which compares with 0.
    if (inUse_ > 0) --inUse_;
}

int ServicePages::inUse() const {
    std::lock_guard guard(lock_);
    return inUse_;
}

std::optional<net::LocalProxy> ServicePages::port() const {
    std::lock_guard guard(lock_);
    return port_;
}

std::optional<net::LocalProxy> ServicePages::setPort(std::optional<net::LocalProxy> proxy) {
    std::lock_guard guard(lock_);
    // After the swap the parameter holds the old value, whose port start() compares with the new
    // one before logging.
    std::swap(port_, proxy);
    return proxy;
}

// --- Probe states ------------------------------------------------------------------------------

ProbeVerdict walkProbeSlots(const std::vector<ProbeSlot>& states) {
    // {dead, alive, unknown} gives slot 1 at once, {unknown, alive} stays undecided because slot 0
    // may still win, and an empty list counts as all dead.
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] == ProbeSlot::alive) return {true, i};
        if (states[i] == ProbeSlot::unknown) return {false, std::nullopt};
    }
    return {true, std::nullopt};
}

// {unknown, dead, alive} gives 2, where the walk above would still be undecided.
std::optional<std::size_t> firstAliveSlot(const std::vector<ProbeSlot>& states) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] == ProbeSlot::alive) return i;
    }
    return std::nullopt;
}

// --- The route --------------------------------------------------------------------------------

ServiceTunnelRoute::ServiceTunnelRoute(Services services) : services_(std::move(services)) {}

ServiceTunnelRoute::~ServiceTunnelRoute() {
    // A start resumed from here must see itself overtaken and back out.
    alive_.reset();
    // ending_ frees a start that waits for its ports, startCancel_ one that waits for its probes.
    // The services must still exist here, since the resumed code may use them.
    ending_.cancel();
    startCancel_.cancel();
    if (process_) process_->terminate();
    services_.process.setCurrent(nullptr);
}

// Already true while the variants are still being probed, so callers that need a usable tunnel
// test chosen_ as well.
bool ServiceTunnelRoute::running() const {
    return process_ && process_->running();
}

std::shared_ptr<net::Session> ServiceTunnelRoute::makeSession(const net::LocalProxy& proxy) const {
    return net::Session::throughProxy(services_.clock, proxy, net::timeouts::serviceTunnel);
}

QCoro::Task<std::shared_ptr<net::Session>> ServiceTunnelRoute::recentSession() {
    // until_ stays empty after a start until noteSuccess() is called, so a tunnel that is up but
    // has no noted success yields nothing here.
    if (!chosen_ || !until_ || !running()) co_return noSession;
    if (services_.clock.now() < *until_) co_return copy(chosen_->session);

    // The direct path is asked only when no page holds the proxy, because stopping the engine
    // would cut such a page off. With pages open the window is simply renewed.
    if (services_.pages.inUse() == 0) {
        // The weak pointer lives in the coroutine frame, so it can still be asked when the route
        // and its members are gone.
        const std::weak_ptr<bool> alive = alive_;
        const bool direct = co_await services_.probes.primaryAnswersDirectly();
        if (alive.expired()) co_return noSession;
        if (direct) {
            stop("the direct path answers again");
            co_return noSession;
        }
    }
    // The wait above may have ended the tunnel or brought a new one.
    if (!chosen_ || !running()) co_return noSession;
    // Counted from now, not from the old end: a window that ran out at 300 s and is renewed at 450
    // s lasts until 750 s.
    until_ = services_.clock.now() + useWindow;
    co_return copy(chosen_->session);
}

QCoro::Task<std::shared_ptr<net::Session>> ServiceTunnelRoute::session() {
    // An engine found ended is let go as its exit report would; the report itself may come
    // only after a new start has replaced the engine, and is then ignored.
    if (process_ && chosen_ && !process_->running()) processExited(process_->pid());
    if (chosen_ && running()) co_return copy(chosen_->session);
    // Copied into the frame because starting_ is reset when the start ends. A stop does not reset
    // it, so callers arriving before the overtaken start has wound down join it and get its null
    // result.
    if (starting_) {
        const auto shared = *starting_;
        co_return co_await shared.wait();
    }
    // A failure at 100 s refuses new starts up to 160 s; at exactly 160 s one is tried again.
    if (failedAt_ && services_.clock.now() - *failedAt_ < startBlock) co_return noSession;
    if (services_.pathUsable && !services_.pathUsable()) co_return noSession;

    core::Completion<std::shared_ptr<net::Session>> completion;
    // Must be set before start() first suspends, or a second caller would launch another engine.
    starting_ = completion;
    // A fresh token, so that an earlier stop() does not count against this start.
    startCancel_ = core::CancelToken();
    const std::weak_ptr<bool> alive = alive_;
    auto result = co_await start(generation_);
    // Those who share this start hear its end even when the route has gone meanwhile.
    completion.set(result);
    if (!alive.expired()) starting_.reset();
    co_return result;
}

void ServiceTunnelRoute::noteSuccess(std::string_view trigger) {
    // An answer that arrives after the tunnel was stopped must not open a window for nothing.
    if (!chosen_) return;
    // clearRunning() empties until_, so the switch is logged once per tunnel and later successes
    // only extend the window.
    if (!until_) {
        services_.log.write("service tunnel: app requests switched to it — " +
                            std::string(trigger));
    }
    until_ = services_.clock.now() + useWindow;
}

void ServiceTunnelRoute::stop(std::string_view reason) {
    ++generation_;
    startCancel_.cancel();
    // Comes before clearRunning(), which drops process_. An exit report that arrives after that
    // finds no process_ and is ignored.
    if (process_ && process_->running()) process_->terminate();
    // A stop before the launch has nothing to clear or log; the new generation alone makes the
    // waiting start back out.
    if (!process_ && !chosen_) return;
    clearRunning();
    services_.log.write("service tunnel stopped — " + std::string(reason));
}

// Leaves failedAt_, generation_ and starting_ alone, as they outlast a single engine. Pages
// created from now on get no proxy until another start sets the port.
void ServiceTunnelRoute::clearRunning() {
    services_.process.setCurrent(nullptr);
    process_.reset();
    chosen_.reset();
    until_.reset();
    services_.pages.setPort(std::nullopt);
}

void ServiceTunnelRoute::processExited(pid_t pid) {
    if (!process_ || process_->pid() != pid) return;
    // An engine that ends before its start has chosen a variant never came up: the start
    // reports it ("did not start") and is blocked, rather than a stop being logged here.
    if (!chosen_) return;
    // Read before clearRunning() lets go of the engine; -1 stands for an engine that reports no
    // status.
    const int status = process_->terminationStatus().value_or(-1);
    clearRunning();
    services_.log.write("service tunnel stopped — sing-box exited with code " +
                        std::to_string(status));
}

// Begins the block that session() checks; it is never cleared and simply ages out. An overtaken
// start returns without calling this, so a stop from outside does not delay the next start.
void ServiceTunnelRoute::fail() {
    failedAt_ = services_.clock.now();
}

QCoro::Task<void> ServiceTunnelRoute::preparePages(std::string site) {
    // start() has already given the pages their port, so there is nothing left to prepare.
    if (chosen_ && running()) co_return;
    const std::weak_ptr<bool> alive = alive_;
    const bool answers = co_await services_.probes.siteAnswersForPages(site);
    if (answers || alive.expired()) co_return;
    services_.log.write(
        "service tunnel: the site does not answer — its pages go through the tunnel");
    const auto through = co_await session();
    // Opens the use window, so that recentSession() hands out the tunnel from now on too.
    if (through && !alive.expired()) noteSuccess("the site is unreachable directly");
}

QCoro::Task<bool> ServiceTunnelRoute::reachesAnySite() {
    const std::weak_ptr<bool> alive = alive_;
    const auto through = co_await recentSession();
    if (!through || alive.expired()) co_return false;
    for (const std::string& site : services_.endpoints.knownSites()) {
        if (alive.expired()) co_return false;
        const auto primary = services_.endpoints.paymenterGroup(site).primary;
        const QUrl url(QString::fromStdString(primary.value_or("")), QUrl::StrictMode);
        // A site without a primary gives an empty URL and is skipped like a malformed one, so the
        // remaining sites still get their turn.
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) continue;
        net::Request request;
        request.method = "HEAD";
        request.url = url;
        // The sites are tried one after another, so three silent ones can take about 18 s.
        request.idleTimeout = std::chrono::seconds(6);
        request.totalTimeout = std::chrono::seconds(6);
        const net::Result result = co_await through->send(std::move(request));
        // A response with any status outside the dead ones is enough, since only reachability is
        // asked; HEAD spares the body.
        if (result.ok() && !data::Endpoints::isDeadStatus(result.response().status)) co_return true;
    }
    co_return false;
}

// Before the launch the only member written is failedAt_. process_ is set right after it and
// chosen_ only once a variant has won, which is how processExited() tells a start from a tunnel
// that was up.
QCoro::Task<std::shared_ptr<net::Session>> ServiceTunnelRoute::start(std::uint64_t generation) {
    // A stop that came while this start waited wins: the start ends what it launched and leaves
    // every shared field to whoever runs now. So does the route's end, and then no field is
    // there to look at.
    const std::weak_ptr<bool> alive = alive_;
    // alive has to be tested first: when the route is gone the || stops there and generation_ is
    // not read through a dead this.
    const auto overtaken = [this, alive, generation] {
        return alive.expired() || generation_ != generation;
    };

    const auto list = services_.tunnels.current();
    if (!list) {
        fail();
        services_.log.write("service tunnel: none configured");
        co_return noSession;
    }
    if (::access(services_.process.binaryPath().c_str(), X_OK) != 0) {
        fail();
        services_.log.write(
            "service tunnel did not start: sing-box is missing from the app bundle");
        co_return noSession;
    }

    const data::ClientCountry::Answer country = co_await services_.country.detect();
    if (overtaken()) co_return noSession;

    const auto lastGood = services_.settings.string(lastGoodKey);
    // This is also the slot order of the probes, so among variants that answer the earlier one is
    // preferred.
    const std::vector<ServiceTunnel> ordered =
        ServiceTunnelPlan::order(list->tunnels, country.code, lastGood,
                                 services_.timeZone ? services_.timeZone().value_or("") : "");

    std::vector<ServiceTunnelCandidate> candidates;
    for (const ServiceTunnel& tunnel : ordered) {
        // Nothing holds a free port until the engine binds it, so the same number may come up
        // twice. A variant with no port or a duplicate one is left out, since two listeners cannot
        // share it.
        const auto port = ControlBypass::freePort();
        if (!port) continue;
        const bool taken = std::any_of(candidates.begin(), candidates.end(),
                                       [&](const auto& c) { return c.port == *port; });
        if (taken) continue;
        candidates.push_back(ServiceTunnelCandidate::withFreshUser(tunnel, *port));
    }

    const std::string resolverId = services_.preferences.dnsResolverId();
    const data::Json dns = SingboxConfigBuilder::dnsServer(data::DnsCatalog::spec(resolverId));

    const auto launched =
        services_.process.launch(ServiceTunnelConfig::build(candidates, list->domains, dns),
                                 [this, alive = std::weak_ptr<bool>(alive_)](pid_t pid) {
                                     // The engine may outlive the route at quit.
                                     if (alive.lock()) processExited(pid);
                                 });
    if (!launched) {
        fail();
        co_return noSession;
    }
    // The local pointer is kept as well: stop() empties process_, yet an overtaken start still has
    // to end the engine it launched.
    process_ = launched;
    services_.process.setCurrent(launched);

    std::vector<int> ports;
    for (const ServiceTunnelCandidate& candidate : candidates) ports.push_back(candidate.port);
    // A stop() does not cancel ending_; the generation check after the wait is what notices it.
    co_await services_.process.waitForPorts(ports, launched, ending_);
    if (overtaken()) {
        launched->terminate();
        co_return noSession;
    }
    // Call it only after overtaken() has said no. It writes members, and an engine ended by a stop
    // would otherwise be logged as a failed start and block the next one for 60 s.
    const auto exitedEarly = [&] {
        if (launched->running()) return false;
        services_.log.write("service tunnel did not start: sing-box exited with code " +
                            std::to_string(launched->terminationStatus().value_or(-1)));
        services_.process.setCurrent(nullptr);
        process_.reset();
        fail();
        return true;
    };
    if (exitedEarly()) co_return noSession;
    // A port that accepts may be another local program's, which would get the probes and the
    // proxy credentials they carry: only ports the engine itself listens on are tried.
    const std::set<int> held = launched->listeningPorts();
    // The winner is an index into the list as it stands after this erase, so the list must not
    // change again before candidates[*winner] is read.
    std::erase_if(candidates, [&](const auto& c) { return !held.contains(c.port); });

    const auto winner = co_await pickAlive(candidates);
    if (overtaken()) {
        launched->terminate();
        co_return noSession;
    }
    if (exitedEarly()) co_return noSession;
    if (!winner) {
        // stop() ends the engine and clears the fields but sets no block, which is why fail()
        // follows. It also moves generation_ on, so overtaken() would be true from here.
        stop("no variant answered, country " + countryText(country));
        fail();
        services_.country.forget();
        co_return noSession;
    }

    const ServiceTunnelCandidate& won = candidates[*winner];
    const net::LocalProxy proxy = proxyOf(won);
    auto session = makeSession(proxy);
    // From here session() hands the tunnel out, and an exit of the engine is logged as a stop.
    chosen_ = Chosen{won.tunnel.id, won.port, session};
    services_.settings.setString(lastGoodKey, won.tunnel.id);
    const auto before = services_.pages.setPort(proxy);
    if (!before || before->port != won.port) {
        services_.log.write("service tunnel: site pages go through it");
    }
    services_.log.write("service tunnel up, region " + won.tunnel.region + ", country " +
                        countryText(country));
    co_return session;
}

namespace {

// The probes of one start: a slot per candidate, the verdict once the walk decides or time is
// up, and a count of the probes still running so the start returns only after all have ended.
struct ProbeRound {
    std::vector<ProbeSlot> states;
    core::CancelToken cancel;
    core::Completion<std::optional<std::size_t>> verdict;
    core::Completion<bool> allEnded;
    std::size_t running = 0;

    void report(std::size_t index, bool alive) {
        states[index] = alive ? ProbeSlot::alive : ProbeSlot::dead;
        // If slot 1 answers first, {unknown, alive} is undecided; when slot 0 then fails, the walk
        // passes it and the verdict is 1.
        const ProbeVerdict walked = walkProbeSlots(states);
        if (walked.decided) verdict.set(walked.winner);
    }
    // With no slot alive the verdict is empty, so the wait for it ends either way.
    void timeUp() { verdict.set(firstAliveSlot(states)); }
};

// The arguments are taken by value because the coroutine runs on after the call returns; its share
// in the round keeps the slots alive until it has reported.
QCoro::Task<void> probeCandidate(std::shared_ptr<ProbeRound> round, std::size_t index,
                                 std::shared_ptr<net::Session> session, QUrl address) {
    net::Request request;
    request.url = address;
    const QByteArray via = address.host().toUtf8() + "; service";
    request.headers = {{"Accept", "application/json"}, {"X-Nimbra-Via", via}};
    const net::Result result = co_await session->send(std::move(request), round->cancel);
    // A 403 is refused besides the dead statuses, and the body must be a JSON object, so a page
    // put in by something on the way does not make a variant win.
    const bool alive = result.ok() && result.response().status != 403 &&
                       !data::Endpoints::isDeadStatus(result.response().status) &&
                       isJsonObject(result.response().body);
    round->report(index, alive);
    // Counted down after the report, so every slot is known by the time allEnded is set.
    if (--round->running == 0) round->allEnded.set(true);
}

}  // namespace

QCoro::Task<std::optional<std::size_t>> ServiceTunnelRoute::pickAlive(
    const std::vector<ServiceTunnelCandidate>& candidates) {
    // Without probes nobody would set allEnded, and the wait at the end would not return.
    if (candidates.empty()) co_return std::nullopt;
    const QUrl address(
        QString::fromStdString(services_.endpoints.primaryBackendV1() + "/app-config"),
        QUrl::StrictMode);
    // An unusable address ends like a round without answers, and start() reports that no variant
    // answered.
    if (!address.isValid() || address.host().isEmpty()) co_return std::nullopt;

    auto round = std::make_shared<ProbeRound>();
    round->states.assign(candidates.size(), ProbeSlot::unknown);
    // Set in full before the first probe, because a QCoro task runs at once up to its first wait.
    // Counting up in the loop would let a probe that ends immediately bring the count to 0 and set
    // allEnded too early.
    round->running = candidates.size();
    std::vector<QCoro::Task<void>> probes;
    probes.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto session = net::Session::throughProxy(services_.clock, proxyOf(candidates[i]),
                                                  net::timeouts::serviceTunnelProbe);
        probes.push_back(probeCandidate(round, i, std::move(session), address));
    }
    // Time is up at the deadline, or at once when a stop cancels the start.
    core::Clock& clock = services_.clock;
    // The callbacks hold the round and not the route, so they stay valid if the route goes first.
    const auto timer = clock.startTimer(probeDeadline, [round] { round->timeUp(); });
    auto stopped = startCancel_.onCancel([round] { round->timeUp(); });

    const std::weak_ptr<bool> alive = alive_;
    const auto verdict = co_await round->verdict.wait();
    // A route that has gone ended the round through its cancel; the timer only holds the round.
    if (!alive.expired()) clock.stopTimer(timer);
    stopped.reset();
    // The verdict stands, so the slower probes are cancelled rather than left to run into their
    // time-outs.
    round->cancel.cancel();
    co_await round->allEnded.wait();
    co_return verdict;
}

}  // namespace nimbra::vpn
