/*
 * Looks up the exit address of a connected tunnel, keeps watching that it carries traffic, and
 * reacts when it does not. updateExternalIP runs the sequence after a connect or reload, and that
 * sequence also starts the periodic watch. Failed watch lookups and no-traffic signals from the
 * API both lead to autoReloadTunnel, whose rate limit they share; a finished reload leads back to
 * updateExternalIP. The work runs in coroutines that overlap, so after a wait they check that the
 * object lives, their cancel token stands and, where it matters, the tunnel is still up before
 * writing a finding.
 */
#include "App/State/TunnelHealth.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "App/AppServices.hpp"
#include "App/Core/Blocking.hpp"
#include "App/Core/Completion.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/RegionNames.hpp"
#include "App/VPN/VpnManager.hpp"
#include "Shared/Base/LogTexts.hpp"

namespace nimbra::app {

using namespace std::chrono_literals;
using Kind = vpn::Connection::State;

namespace {

// The watch acts on the second miss in a row, so a silent tunnel is noticed after about 180 s plus
// the time of the lookups.
constexpr auto watchPeriod = 90s;
constexpr auto noTrafficWindow = 60s;
// Shared by the watch and the no-traffic signals: whichever reloads first blocks the other for
// this long.
constexpr auto reloadGap = 120s;
constexpr auto settleAfterReload = 3s;
constexpr auto verifyDeadline = 20s;
constexpr auto dnsCheckTimeout = 8s;
constexpr auto tunnelCheckInterval = 500ms;
// 60 checks 500 ms apart give the tunnel about 30 s to come up.
constexpr int tunnelChecks = 60;
constexpr auto settleTime = 1500ms;
constexpr int lookups = 8;
constexpr auto lookupRetry = 2s;
constexpr auto confirmAfter = 3s;

// The system resolver's answer for a name, as a connection to port 443 would ask.
bool systemResolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Blocks until the resolver answers, so dnsWorks runs it through runBlocking. Only the status
    // counts; the addresses are freed unread, and with AF_UNSPEC either IPv4 or IPv6 will do.
    const int status = getaddrinfo(host.c_str(), "443", &hints, &list);
    if (list != nullptr) freeaddrinfo(list);
    return status == 0;
}

}  // namespace

TunnelHealth::TunnelHealth(Services services, Hooks hooks, QObject* parent)
    : QObject(parent),
      app_(services.app),
      vpn_(services.vpn),
      account_(services.account),
      hooks_(std::move(hooks)) {
    // Posted from inside a request; handled once the poster has moved on.
    QObject::connect(&app_.api, &data::Api::tunnelCarriesNoTraffic, this,
                     &TunnelHealth::tunnelCarriesNoTraffic, Qt::QueuedConnection);
    // The API's signal is passed on as this object's own signal, and the handler hangs on that
    // one.
    QObject::connect(this, &TunnelHealth::tunnelCarriesNoTraffic, this,
                     &TunnelHealth::noteTunnelCarriesNoTraffic);
}

TunnelHealth::~TunnelHealth() {
    *alive_ = false;
    // Tasks waiting on these tokens are told to stop. The coroutines hold only a weak pointer to
    // alive_, which expires with this object, so one that resumes later returns before it touches
    // a member.
    for (auto* task : {&verifyDeadlineTask_, &tunnelWatchTask_, &ipTask_})
        if (*task) (*task)->cancel();
    lifetime_.cancel();
}

bool TunnelHealth::tunnelConnected() const {
    return vpn_.connectionState() == Kind::Connected;
}

void TunnelHealth::reset() {
    stopWatching();
    clearFindings();
}

// The findings stay; reset() clears them as well. Dropping the watch's token lets
// ensureTunnelWatch start a new watch.
void TunnelHealth::stopWatching() {
    if (ipTask_) ipTask_->cancel();
    if (tunnelWatchTask_) tunnelWatchTask_->cancel();
    tunnelWatchTask_.reset();
    setConnectionBroken(false);
}

void TunnelHealth::clearFindings() {
    setExternalIP(std::nullopt);
    setDnsBroken(false);
    endVerifying();
}

void TunnelHealth::setExternalIP(std::optional<std::string> value) {
    publish(externalIP_, std::move(value), &TunnelHealth::externalIPChanged);
}

void TunnelHealth::setConnectionBroken(bool value) {
    publish(connectionBroken_, value, &TunnelHealth::connectionBrokenChanged);
}

void TunnelHealth::setDnsBroken(bool value) {
    publish(dnsBroken_, value, &TunnelHealth::dnsBrokenChanged);
}

void TunnelHealth::setConnectionVerifying(bool value) {
    publish(connectionVerifying_, value, &TunnelHealth::connectionVerifyingChanged);
}

void TunnelHealth::ensureTunnelWatch() {
    if (!tunnelConnected()) return;
    // A token that is present and not cancelled means a watch is running, so repeated calls never
    // start a second one.
    if (tunnelWatchTask_ && !tunnelWatchTask_->isCancelled()) return;
    if (tunnelWatchTask_) tunnelWatchTask_->cancel();
    tunnelWatchTask_ = core::CancelToken();
    app_.detach(tunnelWatch(*tunnelWatchTask_));
}

// Only the periodic watch stops. The findings and a running address sequence are left alone, and
// ensureTunnelWatch starts the watch again.
void TunnelHealth::onBackground() {
    if (tunnelWatchTask_) tunnelWatchTask_->cancel();
    tunnelWatchTask_.reset();
}

QCoro::Task<> TunnelHealth::tunnelWatch(core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    if (cancel.isCancelled()) co_return;
    std::int64_t misses = 0;
    for (;;) {
        // The wait comes first, so the first lookup is made 90 s after the start; until then the
        // address comes from exitAddressSequence.
        co_await core::sleep(app_.clock, watchPeriod, cancel);
        if (alive.expired() || cancel.isCancelled()) co_return;
        if (!tunnelConnected()) {
            setConnectionBroken(false);
            // The slot is emptied only while it still holds this watch's token; a newer watch's
            // token must stay, or that watch could no longer be cancelled.
            if (tunnelWatchTask_ == cancel) tunnelWatchTask_.reset();
            co_return;
        }
        // A switch in progress is neither a hit nor a miss.
        if (vpn_.switching()) continue;

        auto lookup = app_.api.externalIP(cancel);
        const auto address = co_await lookup;
        if (alive.expired() || cancel.isCancelled()) co_return;
        // A switch or stop that began during the lookup makes its answer about another tunnel.
        if (vpn_.switching() || !tunnelConnected()) continue;
        if (address) {
            setExternalIP(address);
            if (connectionBroken_) setConnectionBroken(false);
            misses = 0;
        } else if (++misses >= 2) {
            co_await watchMissedTwice(misses, cancel);
            if (alive.expired()) co_return;
        }
        if (cancel.isCancelled()) co_return;
    }
}

// The backend check never reports success, so the second miss in a row is what counts: the
// engine is reloaded; when that is refused the tunnel is marked broken, the DNS diagnosis runs,
// and with Automatic chosen and names resolving another server is asked for.
QCoro::Task<> TunnelHealth::watchMissedTwice(std::int64_t& misses, core::CancelToken cancel) {
    // The misses reference points into the frame of tunnelWatch, which awaits this call, so it
    // stays valid across the waits here.
    const std::weak_ptr<bool> alive = alive_;
    co_await account_.applySubscriptionFromExtension();
    if (alive.expired() || cancel.isCancelled()) co_return;
    // The count is left as it is, so the next miss comes straight back to this check.
    if (account_.trafficExhausted()) co_return;
    // Refused within 120 s of the last reload. With a signal-driven reload at 0 s and the second
    // miss at 60 s, the tunnel is marked broken; if the count stands, the third miss at about 150
    // s may reload again.
    if (autoReloadTunnel("watchdog: no IP through the tunnel")) {
        misses = 0;
        co_return;
    }
    setConnectionBroken(true);
    co_await logDnsHealth(std::string(logtext::dnsContextWatchProbe), cancel);
    if (alive.expired() || cancel.isCancelled()) co_return;
    // The diagnosis just awaited has set dnsBroken_. Returning here keeps both the broken mark and
    // the count, so the next miss tries the reload again.
    if (account_.selectedServerId() || dnsBroken_) co_return;

    app_.log.write("auto: tunnel carries no traffic — requesting server reselection");
    app_.events.add(data::EventLog::Kind::serverSwitch);
    // Arms noteConnected to write one connected entry once the next exit address is found.
    pendingConnectedEvent_ = true;
    if (tunnelConnected() && restart_) {
        co_await restart_("watchdog: server reselection");
        if (alive.expired()) co_return;
    }
    setConnectionBroken(false);
    // Counting starts over, so two further misses are needed before anything is done again.
    misses = 0;
}

void TunnelHealth::noteTunnelCarriesNoTraffic() {
    const auto now = app_.clock.now();
    // A sliding window: signals at 0 s and 59 s count together, but at 60 s the first is dropped
    // and the second stands alone.
    std::erase_if(noTrafficSignals_, [&](auto when) { return now - when >= noTrafficWindow; });
    noTrafficSignals_.push_back(now);
    if (noTrafficSignals_.size() >= 2)
        autoReloadTunnel("requests fail through the tunnel but pass around it");
}

// True means that a reload was started, not that it worked; the outcome is known only to the
// detached reloadTunnel.
bool TunnelHealth::autoReloadTunnel(std::string reason) {
    const auto now = app_.clock.now();
    if (!tunnelConnected() || vpn_.switching()) return false;
    // The earliest time point must not take part in a subtraction.
    if (lastAutoReload_ != core::Clock::TimePoint::min() && now - lastAutoReload_ <= reloadGap)
        return false;
    // Stamped before the task starts, so a second caller is refused while the reload is still
    // running. Clearing the signals makes the next signal-driven reload need two new ones.
    lastAutoReload_ = now;
    noTrafficSignals_.clear();
    app_.log.write("vpn: tunnel carries no traffic — reloading sing-box (" + reason + ")");
    app_.events.add(data::EventLog::Kind::reconnecting);
    pendingConnectedEvent_ = true;
    app_.detach(reloadTunnel(std::move(reason)));
    return true;
}

QCoro::Task<> TunnelHealth::reloadTunnel(std::string reason) {
    const std::weak_ptr<bool> alive = alive_;
    const bool reloaded = co_await vpn_.reloadTunnel(std::move(reason));
    if (alive.expired()) co_return;
    if (!reloaded) {
        app_.log.write("vpn: daemon did not reload sing-box");
        co_return;
    }
    co_await core::sleep(app_.clock, settleAfterReload, lifetime_);
    if (alive.expired()) co_return;
    co_await updateExternalIP();
}

void TunnelHealth::beginVerifying() {
    setConnectionVerifying(true);
    // Without this, the deadline of an earlier call would end the new verification too early.
    if (verifyDeadlineTask_) verifyDeadlineTask_->cancel();
    verifyDeadlineTask_ = core::CancelToken();
    // The values are parameters, not captures: a coroutine copies its parameters into its frame,
    // while captures would die with this closure when beginVerifying returns.
    auto deadline = [](TunnelHealth* self, std::weak_ptr<bool> alive,
                       core::CancelToken cancel) -> QCoro::Task<> {
        co_await core::sleep(self->app_.clock, verifyDeadline, cancel);
        if (alive.expired() || cancel.isCancelled()) co_return;
        self->setConnectionVerifying(false);
    };
    app_.detach(deadline(this, alive_, *verifyDeadlineTask_));
}

void TunnelHealth::endVerifying() {
    if (verifyDeadlineTask_) verifyDeadlineTask_->cancel();
    verifyDeadlineTask_.reset();
    setConnectionVerifying(false);
}

QCoro::Task<bool> TunnelHealth::dnsWorks(std::chrono::milliseconds timeout) {
    const std::string host = app_.appSettings.dnsCheckHost();
    auto resolves = hooks_.resolves ? hooks_.resolves : systemResolves;
    // The lookup may outlast the wait; its late answer lands in a result nobody reads.
    core::Completion<bool> answer;
    auto lookup = [](core::Completion<bool> answer, std::string host,
                     std::function<bool(const std::string&)> resolves) -> QCoro::Task<> {
        // Kept out of the co_await expression: GCC 12 mishandles temporaries there.
        auto call = [host, resolves] { return resolves(host); };
        auto resolving = core::runBlocking(std::move(call));
        answer.set(co_await resolving);
    };
    // Detached rather than awaited, so that the wait below can give up on a blocked resolver. The
    // task holds its own copies and uses nothing of this object.
    app_.detach(lookup(answer, host, std::move(resolves)));
    const auto result = co_await answer.wait(app_.clock, timeout);
    // No answer within the timeout counts as names not resolving.
    co_return result.value_or(false);
}

QCoro::Task<> TunnelHealth::logDnsHealth(std::string context, core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    const auto& spec = data::DnsCatalog::spec(app_.appSettings.dnsResolverId());
    const std::string label = spec.provider + "/" + data::dnsTransportText(spec.transport);
    std::string servers;
    for (const auto& server : spec.servers) servers += (servers.empty() ? "" : ", ") + server;
    // A verdict about a tunnel that has gone, or for a sequence that was replaced, is not ours
    // to write.
    const auto stale = [&] {
        return alive.expired() || cancel.isCancelled() || !tunnelConnected();
    };

    const bool works = co_await dnsWorks(dnsCheckTimeout);
    if (stale()) co_return;
    if (works) {
        app_.log.write("dns " + context + ": OK — " + label + " [" + servers + "] resolves names");
        setDnsBroken(false);
        co_return;
    }
    // Names did not resolve, so a probe that needs no DNS tells the causes apart: an answer means
    // DNS is broken, silence means the tunnel carries nothing and DNS is not blamed.
    auto probe = app_.api.externalIPNoDNS(cancel);
    const auto address = co_await probe;
    if (stale()) co_return;
    if (address) {
        // An address found by another path meanwhile is kept.
        if (!externalIP_) setExternalIP(address);
        setDnsBroken(true);
        app_.log.write(logtext::dnsBrokenLine(context, label, servers, *address));
    } else {
        setDnsBroken(false);
        app_.log.write(logtext::tunnelSilentLine(context, label));
    }
}

QCoro::Task<> TunnelHealth::updateExternalIP() {
    // At most one sequence is current: the older one sees its cancelled token after its wait and
    // writes nothing more.
    if (ipTask_) ipTask_->cancel();
    setExternalIP(std::nullopt);
    ipTask_ = core::CancelToken();
    co_await exitAddressSequence(*ipTask_);
}

// Every write waits until the sequence is still the current one and the tunnel still up: a
// disconnect or a newer sequence may have come during any wait.
QCoro::Task<> TunnelHealth::exitAddressSequence(core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    // gone() means this sequence may no longer write; ended() adds a tunnel that is down. The
    // order matters, as tunnelConnected() reads a member and must not run once the object has
    // gone.
    const auto gone = [&] { return alive.expired() || cancel.isCancelled(); };
    const auto ended = [&] { return gone() || !tunnelConnected(); };

    // Wait for the tunnel.
    for (int waits = 0;; ++waits) {
        if (gone()) co_return;
        const auto state = vpn_.connectionState();
        if (state == Kind::Connected) break;
        if (state == Kind::Failed || state == Kind::Disconnected || waits >= tunnelChecks)
            co_return;
        co_await core::sleep(app_.clock, tunnelCheckInterval, cancel);
    }
    ensureTunnelWatch();

    co_await core::sleep(app_.clock, settleTime, cancel);
    if (ended()) co_return;

    bool found = false;
    // The counter moves only after a failed lookup and its 2 s pause, so eight failures take at
    // least 16 s.
    for (int attempt = 0; attempt < lookups;) {
        auto lookup = app_.api.externalIP(cancel);
        const auto address = co_await lookup;
        if (ended()) co_return;
        if (address) {
            setExternalIP(address);
            // Ended before noteConnected, which may wait for a country lookup.
            endVerifying();
            co_await noteConnected(*address);
            if (gone()) co_return;
            found = externalIP_.has_value();
            break;
        }
        co_await core::sleep(app_.clock, lookupRetry, cancel);
        if (++attempt == lookups) {
            // Another path may have found one meanwhile.
            found = externalIP_.has_value();
            break;
        }
        if (ended()) co_return;
    }

    if (!found) {
        if (gone()) co_return;
        co_await logDnsHealth(std::string(logtext::dnsContextAfterConnect), cancel);
        // Tests gone() and not ended(): a tunnel that dropped during the diagnosis must still have
        // its verifying state ended.
        if (gone()) co_return;
        endVerifying();
        co_return;
    }

    // Confirm: the first answer can come from a path that was about to change.
    co_await core::sleep(app_.clock, confirmAfter, cancel);
    if (ended()) co_return;
    auto confirming = app_.api.externalIP(cancel);
    const auto confirmed = co_await confirming;
    // A failed confirmation keeps the first address.
    if (ended() || !confirmed) co_return;
    if (externalIP_ != confirmed) setExternalIP(confirmed);
}

QCoro::Task<> TunnelHealth::noteConnected(std::string exitIP) {
    const std::weak_ptr<bool> alive = alive_;
    if (!pendingConnectedEvent_) co_return;
    // Cleared before any wait: an overlapping sequence must not write a second entry.
    pendingConnectedEvent_ = false;

    // The name is found in order: the chosen server, the server whose exit addresses contain
    // exitIP, the English region name of the exit country, and else this default.
    std::string name = "Automatic";
    if (account_.selectedServerId()) {
        name = account_.eventNameOf(account_.selectedServerId());
    } else {
        bool matched = false;
        if (account_.subscriptionData()) {
            for (const auto& server : account_.subscriptionData()->servers) {
                const auto addresses = server.exitAddresses();
                if (std::find(addresses.begin(), addresses.end(), exitIP) != addresses.end()) {
                    name = server.eventName();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) {
            auto lookup = app_.api.exitCountryCode();
            const auto code = co_await lookup;
            // A tunnel that went down meanwhile was not the one this entry would name.
            if (alive.expired() || !tunnelConnected()) co_return;
            if (code) name = data::regionName(*code, "en").value_or("Automatic");
        }
    }
    app_.events.add(data::EventLog::Kind::connected, name);
}

}  // namespace nimbra::app
