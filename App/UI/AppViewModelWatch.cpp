// The tunnel's health: the watch while connected, the no-traffic notice and automatic reload,
// the verification flag, and the DNS diagnosis.
#include <netdb.h>
#include <sys/socket.h>

#include "App/AppServices.hpp"
#include "App/Core/Blocking.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Models/DnsCatalog.hpp"
#include "App/UI/AppViewModel.hpp"

namespace nimbra::app {

using namespace std::chrono_literals;
using Kind = vpn::Connection::State;

namespace {

// Two misses in a row take at least two periods, so a dead tunnel is acted on after about 180 s,
// plus the time the lookups themselves take.
constexpr auto watchPeriod = 90s;
constexpr auto noTrafficWindow = 60s;
constexpr auto reloadGap = 120s;
constexpr auto settleAfterReload = 3s;
constexpr auto verifyDeadline = 20s;
constexpr auto dnsCheckTimeout = 8s;

// The system resolver's answer for a name, as a connection to port 443 would ask.
bool systemResolves(const std::string& host) {
    // Either address family will do: AF_UNSPEC lets an IPv4-only or IPv6-only answer count as
    // success. The call blocks its thread, so dnsWorks runs it through runBlocking.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.c_str(), "443", &hints, &list);
    if (list != nullptr) freeaddrinfo(list);
    return status == 0;
}

}  // namespace

// May be called repeatedly: while an uncancelled token is held a watch is already running and
// nothing happens. Otherwise a fresh token is stored, and a copy of it goes to the detached watch
// as its identity and its stop signal.
void AppViewModel::ensureTunnelWatch() {
    if (!tunnelConnected()) return;
    if (tunnelWatchTask_ && !tunnelWatchTask_->isCancelled()) return;
    if (tunnelWatchTask_) tunnelWatchTask_->cancel();
    tunnelWatchTask_ = core::CancelToken();
    app_.detach(tunnelWatch(*tunnelWatchTask_));
}

// Cancelling comes before the reset, since the running watch holds a copy of the token and learns
// of its end only through it. The watch then returns without touching any state.
void AppViewModel::onBackground() {
    if (tunnelWatchTask_) tunnelWatchTask_->cancel();
    tunnelWatchTask_.reset();
}

// Sleeps first and looks up afterwards, so the first probe comes 90 s after the start. After each
// suspension alive is tested before any member is read, because the model may have been destroyed
// meanwhile; the token then tells whether this watch is still wanted.
QCoro::Task<> AppViewModel::tunnelWatch(core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    if (cancel.isCancelled()) co_return;
    std::int64_t misses = 0;
    for (;;) {
        co_await core::sleep(app_.clock, watchPeriod, cancel);
        if (alive.expired() || cancel.isCancelled()) co_return;
        if (!tunnelConnected()) {
            setConnectionBroken(false);
            // The field is cleared only while it still holds this watch's own token; a newer
            // watch's token must stay, or ensureTunnelWatch would start a second one beside it.
            if (tunnelWatchTask_ == cancel) tunnelWatchTask_.reset();
            co_return;
        }
        // A switch in progress is neither a hit nor a miss.
        if (vpn_->switching()) continue;

        auto lookup = app_.api.externalIP(cancel);
        const auto address = co_await lookup;
        if (alive.expired() || cancel.isCancelled()) co_return;
        if (address) {
            setExternalIP(address);
            if (connectionBroken_) setConnectionBroken(false);
            // One success wipes the count: miss, hit, miss leaves misses at 1 and triggers
            // nothing.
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
QCoro::Task<> AppViewModel::watchMissedTwice(std::int64_t& misses, core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    co_await applySubscriptionFromExtension();
    if (alive.expired() || cancel.isCancelled()) co_return;
    // Leaves misses as it is, so the next failed lookup comes straight back here instead of
    // needing two more.
    if (trafficExhausted()) co_return;
    if (autoReloadTunnel("watchdog: no IP through the tunnel")) {
        // True means that a reload was started, not that it worked. Counting from zero gives the
        // engine two more periods, at least 180 s, which is past the 120 s gap, so the next double
        // miss may reload again unless another reload came in between.
        misses = 0;
        co_return;
    }
    setConnectionBroken(true);
    co_await logDnsHealth("на сторожевой пробе", cancel);
    if (alive.expired() || cancel.isCancelled()) co_return;
    // A server picked by hand is not replaced, and another server is not tried while names are the
    // trouble. The broken mark stays, and with misses still at 2 or more the next miss repeats the
    // diagnosis.
    if (selectedServerId_ || dnsBroken_) co_return;

    app_.log.write("auto: tunnel carries no traffic — requesting server reselection");
    app_.events.add(data::EventLog::Kind::serverSwitch);
    pendingConnectedEvent_ = true;
    // Asked again because the diagnosis may have suspended for many seconds.
    if (tunnelConnected()) {
        vpn_->setSwitching(true);
        co_await restartTunnelKeepingSwitching();
        // Only the model's life is tested here, so a token cancelled during the restart does not
        // keep the broken mark from being cleared.
        if (alive.expired()) co_return;
    }
    setConnectionBroken(false);
    misses = 0;
}

// Takes two signals less than 60 s apart to act: at 0 s and 59 s the second one asks for a reload,
// at 0 s and 60 s the first has been dropped and the count is 1. If the reload is refused the
// signals stay, and a later one may ask again.
void AppViewModel::noteTunnelCarriesNoTraffic() {
    const auto now = app_.clock.now();
    std::erase_if(noTrafficSignals_, [&](auto when) { return now - when >= noTrafficWindow; });
    noTrafficSignals_.push_back(now);
    if (noTrafficSignals_.size() >= 2)
        autoReloadTunnel("requests fail through the tunnel but pass around it");
}

// Shared by the watch and the no-traffic signals, so both obey one gap. False means nothing was
// started: no connected tunnel, a switch in progress, or a last reload 120 s ago or less.
bool AppViewModel::autoReloadTunnel(std::string reason) {
    const auto now = app_.clock.now();
    if (!tunnelConnected() || vpn_->switching()) return false;
    // The earliest time point must not take part in a subtraction.
    if (lastAutoReload_ != core::Clock::TimePoint::min() && now - lastAutoReload_ <= reloadGap)
        return false;
    // Stamped at the start and not on success, so a reload the daemon refuses also uses up the
    // gap.
    lastAutoReload_ = now;
    noTrafficSignals_.clear();
    app_.log.write("vpn: tunnel carries no traffic — reloading sing-box (" + reason + ")");
    app_.events.add(data::EventLog::Kind::reconnecting);
    pendingConnectedEvent_ = true;
    app_.detach(reloadTunnel(std::move(reason)));
    return true;
}

QCoro::Task<> AppViewModel::reloadTunnel(std::string reason) {
    const std::weak_ptr<bool> alive = alive_;
    const bool reloaded = co_await vpn_->reloadTunnel(std::move(reason));
    if (alive.expired()) co_return;
    if (!reloaded) {
        app_.log.write("vpn: daemon did not reload sing-box");
        co_return;
    }
    // The engine gets 3 s to settle before the address is asked for, as a lookup made at once
    // could fail on a tunnel still coming up. The wait is bound to lifetime_ and not to the watch,
    // whose end does not stop it.
    co_await core::sleep(app_.clock, settleAfterReload, lifetime_);
    if (alive.expired()) co_return;
    co_await updateExternalIP();
}

// Each call restarts the 20 s: the earlier deadline is cancelled first, otherwise it would clear
// the flag in the middle of the newer verification.
void AppViewModel::beginVerifying() {
    setConnectionVerifying(true);
    if (verifyDeadlineTask_) verifyDeadlineTask_->cancel();
    verifyDeadlineTask_ = core::CancelToken();
    // Captures nothing on purpose: a coroutine copies its parameters into its frame, while
    // captures would die with this local lambda as soon as the function returns. The raw self is
    // used after the sleep only once alive has been tested.
    auto deadline = [](AppViewModel* self, std::weak_ptr<bool> alive,
                       core::CancelToken cancel) -> QCoro::Task<> {
        co_await core::sleep(self->app_.clock, verifyDeadline, cancel);
        if (alive.expired() || cancel.isCancelled()) co_return;
        self->setConnectionVerifying(false);
    };
    app_.detach(deadline(this, alive_, *verifyDeadlineTask_));
}

// Stops the deadline as well as clearing the flag, so a leftover timer cannot cut short a later
// beginVerifying.
void AppViewModel::endVerifying() {
    if (verifyDeadlineTask_) verifyDeadlineTask_->cancel();
    verifyDeadlineTask_.reset();
    setConnectionVerifying(false);
}

QCoro::Task<bool> AppViewModel::dnsWorks(std::chrono::milliseconds timeout) {
    const std::string host =
        app_.settings->string(dnsCheckHostKey).value_or(std::string(defaultDnsCheckHost));
    // A resolver supplied through the hooks takes the place of the system's.
    auto resolves = hooks_.resolves ? hooks_.resolves : systemResolves;
    // The lookup may outlast the wait; its late answer lands in a result nobody reads.
    core::Completion<bool> answer;
    // Everything is passed by value, because this coroutine is detached and may still be running
    // after dnsWorks has returned.
    auto lookup = [](core::Completion<bool> answer, std::string host,
                     std::function<bool(const std::string&)> resolves) -> QCoro::Task<> {
        // Kept out of the co_await expression: GCC 12 mishandles temporaries there.
        auto call = [host, resolves] { return resolves(host); };
        auto resolving = core::runBlocking(std::move(call));
        answer.set(co_await resolving);
    };
    app_.detach(lookup(answer, host, std::move(resolves)));
    const auto result = co_await answer.wait(app_.clock, timeout);
    // No answer in time counts as a failure: with the 8 s of logDnsHealth, a name resolved after 9
    // s is reported as not resolving.
    co_return result.value_or(false);
}

// Tells a resolver fault from a tunnel fault with two probes. Names resolve: DNS is fine. Names
// fail but the address lookup without DNS answers: dnsBroken_ is set. Both fail: the tunnel itself
// is at fault and dnsBroken_ is cleared, which lets watchMissedTwice go on to ask for another
// server.
QCoro::Task<> AppViewModel::logDnsHealth(std::string context, core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    const auto& spec = data::DnsCatalog::spec(dnsResolverId());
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
    auto probe = app_.api.externalIPNoDNS(cancel);
    const auto address = co_await probe;
    if (stale()) co_return;
    if (address) {
        // Fills a gap only; an address already known is kept.
        if (!externalIP_) setExternalIP(address);
        setDnsBroken(true);
        app_.log.write("dns " + context + ": СЛОМАН DNS — резолвер " + label + " [" + servers +
                       "] имена не разрешает, но туннель ВОЗИТ: внешний IP " + *address +
                       " получен по адресу без имени. Смените DNS-сервер в Настройках (другой "
                       "провайдер или транспорт: DoH/DoT/DoU).");
    } else {
        setDnsBroken(false);
        app_.log.write("dns " + context + ": ТУННЕЛЬ НЕ ВОЗИТ — молчат и резолвер " + label +
                       ", и проба по адресу 1.1.1.1 без DNS. Дело НЕ в DNS: смените сервер или "
                       "переподключитесь.");
    }
}

void AppViewModel::setConnectionBroken(bool value) {
    publish(connectionBroken_, value, &AppViewModel::connectionBrokenChanged);
}

void AppViewModel::setDnsBroken(bool value) {
    publish(dnsBroken_, value, &AppViewModel::dnsBrokenChanged);
}

void AppViewModel::setConnectionVerifying(bool value) {
    publish(connectionVerifying_, value, &AppViewModel::connectionVerifyingChanged);
}

}  // namespace nimbra::app
