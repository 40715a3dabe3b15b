/*
 * Decides when account data is fetched again and runs the fetches as coroutines over the shared
 * stores. The poll loops and the foreground refresh act only in the main phase with a signed-in
 * session; the refresh methods themselves do not check the phase. Wherever notifications are
 * rebuilt, the subscription has been refreshed first. The coroutines can outlast this object, so
 * they hold a weak pointer to alive_ and test it after waiting, before they touch a member again.
 */
#include "App/State/AccountRefresh.hpp"

#include <algorithm>

#include "App/AppServices.hpp"
#include "App/Core/Sleep.hpp"
#include "App/State/Texts.hpp"

namespace nimbra::app {

namespace {

// Longer than a day is a server's mistake, not a wish to stop polling.
constexpr std::int64_t longestPollSeconds = 86400;

}  // namespace

AccountRefresh::AccountRefresh(Services services, Hooks hooks, QObject* parent)
    : QObject(parent),
      app_(services.app),
      root_(services.root),
      session_(services.session),
      account_(services.account),
      notices_(services.notices),
      health_(services.health),
      texts_(services.texts),
      hooks_(std::move(hooks)) {
    // Empty hooks are filled with the services' own actions, the language packs included, so a
    // caller sets only those it wants to replace.
    if (!hooks_.replaceRemoteContent)
        hooks_.replaceRemoteContent = [this](const std::map<std::string, data::Json>& content) {
            app_.remoteContent.replace(content);
        };
    if (!hooks_.evaluateUpdateGate)
        hooks_.evaluateUpdateGate = [this] { app_.updateGate.evaluate(); };
    if (!hooks_.refreshLanguagePacks)
        hooks_.refreshLanguagePacks = [this] { return app_.languagePacks.refreshList(); };
}

AccountRefresh::~AccountRefresh() {
    *alive_ = false;
    // Cancels the loops' sleeps; alive_ itself expires when the members are destroyed, which stops
    // the coroutines that are waiting on something else.
    stopPolling();
}

void AccountRefresh::setRevalidating(bool value) {
    revalidating_ = value;
    emit revalidatingChanged();
    emit changed();
}

void AccountRefresh::setRefreshing(bool value) {
    refreshing_ = value;
    emit refreshingChanged();
    emit changed();
}

std::int64_t AccountRefresh::configuredPollSeconds(std::string_view key,
                                                   std::int64_t defaultSec) const {
    const auto config = app_.endpoints.config(app_.endpoints.currentSiteHint());
    if (!config || !config->polling) return defaultSec;
    const auto found = config->polling->find(std::string(key));
    if (found == config->polling->end()) return defaultSec;
    // Only the upper end is limited. Zero and negative values pass through, because pollSchedule
    // takes them as "action off".
    return std::min(found->second, longestPollSeconds);
}

std::int64_t AccountRefresh::trafficAwarePollSeconds(std::int64_t base) const {
    if (base <= 0) return base;
    const auto& subscription = account_.subscriptionData();
    if (!subscription || !subscription->plan) return base;
    const auto& plan = *subscription->plan;
    // A limit of zero or less leaves here too, which keeps the division below from dividing by
    // zero.
    if (plan.isTrial != true || !plan.trafficLimitMb || *plan.trafficLimitMb <= 0) return base;
    const std::int64_t limit = *plan.trafficLimitMb;
    const std::int64_t used = std::max<std::int64_t>(plan.trafficUsedMb.value_or(0), 0);
    if (used >= limit) return base;  // used up: no hurry any more
    // Below the limit, so the share is under 100; widened so that the product cannot overflow.
    __extension__ typedef __int128 Wide;  // the ci preset builds with -Wpedantic
    const auto percent = static_cast<std::int64_t>(static_cast<Wide>(used) * 100 / limit);
    // Only ever shortens the period. With a limit of 1000 and 760 used the share is 76, so a base
    // of 300 becomes 60; with 749 used it is rounded down to 74 and gives 120. A base of 45 stays
    // 45 in both cases.
    if (percent >= 75) return std::min<std::int64_t>(base, 60);
    if (percent >= 50) return std::min<std::int64_t>(base, 120);
    return base;
}

AccountRefresh::PollSchedule AccountRefresh::pollSchedule(std::string_view key,
                                                          std::int64_t defaultSec) const {
    const std::int64_t configured = configuredPollSeconds(key, defaultSec);
    // A loop that is switched off still wakes every 60 seconds, so it notices when the
    // configuration switches it on again.
    std::int64_t period = configured >= 1 ? configured : 60;
    if (configured >= 1 && key == "subscription") period = trafficAwarePollSeconds(configured);
    // Offline, each loop comes round within 30 seconds, even "app_config" with its 3600, so a
    // returning connection is noticed soon. The configured value is left alone: a loop that is off
    // stays off.
    if (account_.offline()) period = std::min<std::int64_t>(period, 30);
    return {configured, period};
}

void AccountRefresh::startPolling() {
    stopPolling();
    const auto start = [this](std::string key, std::int64_t defaultSec,
                              std::function<QCoro::Task<>()> action) {
        // One token for each loop; pollTasks_ keeps them so that stopPolling can end the loops
        // later.
        core::CancelToken token;
        pollTasks_.push_back(token);
        // Its action may still be using the services when the loop is stopped.
        app_.detach(pollLoop(std::move(key), defaultSec, token, std::move(action)));
    };
    start("subscription", 300, [this]() -> QCoro::Task<> {
        const std::weak_ptr<bool> alive = alive_;
        co_await account_.refreshSubscription();
        if (alive.expired()) co_return;
        notices_.rebuildNotifications();
        co_await notices_.pollCabinetNotifications();
    });
    start("balance", 300, [this] { return account_.refreshBalance(); });
    start("app_config", 3600, [this] { return refreshAppConfig(); });
}

void AccountRefresh::stopPolling() {
    for (auto& task : pollTasks_) task.cancel();
    pollTasks_.clear();
}

// The action is taken by value and so lives in this coroutine's frame. That matters for the
// subscription action, a lambda coroutine that reads its captured this after a wait and needs its
// closure to exist until then.
QCoro::Task<> AccountRefresh::pollLoop(std::string key, std::int64_t defaultSec,
                                       core::CancelToken cancel,
                                       std::function<QCoro::Task<>()> action) {
    const std::weak_ptr<bool> alive = alive_;
    core::Clock& clock = app_.clock;
    while (!cancel.isCancelled()) {
        // Worked out anew each round, so a changed configuration, traffic share or offline state
        // counts from the next sleep without a restart.
        const auto schedule = pollSchedule(key, defaultSec);
        co_await core::sleep(clock, std::chrono::seconds(schedule.period), cancel);
        if (cancel.isCancelled() || alive.expired()) co_return;
        if (schedule.configured > 0 && root_.phase() == RootState::Phase::Main &&
            session_.signedIn()) {
            co_await action();
            if (alive.expired()) co_return;
        }
    }
}

void AccountRefresh::onForeground() {
    if (root_.phase() != RootState::Phase::Main || !session_.signedIn()) return;
    // The watch stopped with the background comes back with the window whenever the tunnel is
    // up; only the refresh waits for its minute.
    health_.ensureTunnelWatch();
    const auto now = app_.clock.now();
    // The first time never waits (and the earliest time point must not take part in a
    // subtraction: it would overflow).
    const bool first = lastForegroundRefresh_ == core::Clock::TimePoint::min();
    if (!account_.offline() && !first && now - lastForegroundRefresh_ < std::chrono::seconds(60))
        return;
    // Set before the refresh starts, so coming forward again while it runs also waits. After a
    // refresh at 10:00:00, 10:00:59 is skipped and 10:01:00 goes through.
    lastForegroundRefresh_ = now;
    app_.detach(foregroundRefresh());
}

QCoro::Task<> AccountRefresh::foregroundRefresh() {
    const std::weak_ptr<bool> alive = alive_;
    setRevalidating(true);
    co_await account_.refreshSubscription();
    if (alive.expired()) co_return;
    co_await account_.refreshBalance();
    if (alive.expired()) co_return;
    notices_.rebuildNotifications();
    setRevalidating(false);
}

QCoro::Task<> AccountRefresh::refreshAll() {
    const std::weak_ptr<bool> alive = alive_;
    co_await account_.refreshSubscription();
    if (alive.expired()) co_return;
    // QCoro tasks start when they are called, so these two run side by side and the awaits only
    // collect them.
    auto balance = account_.refreshBalance();
    auto services = account_.refreshServices();
    co_await balance;
    co_await services;
    if (alive.expired()) co_return;
    notices_.rebuildNotifications();
    co_await notices_.pollCabinetNotifications();
}

void AccountRefresh::startRefreshAllInteractive() {
    app_.detach(refreshAllInteractive());
}

QCoro::Task<> AccountRefresh::refreshAllInteractive() {
    // Nothing is awaited between this test and setting the flag, so two calls cannot both get past
    // it.
    if (refreshing_) co_return;
    const std::weak_ptr<bool> alive = alive_;
    setRefreshing(true);
    // Taken before any request starts, so the comparison at the end covers the whole refresh:
    // successes going from 4 to 5 with errors still at 2 shows the toast, while errors going to 3
    // suppresses it.
    const auto successesBefore = account_.subscriptionSuccesses();
    const auto errorsBefore = root_.errorToasts();
    auto profile = account_.refreshProfile();
    auto config = refreshAppConfig();
    co_await refreshAll();
    if (alive.expired()) co_return;
    // Started only after refreshAll, while profile and config have been running since the
    // beginning. The refreshing flag stays on until all of them are done.
    auto purchases = account_.loadPurchases();
    auto devices = account_.loadDevices();
    co_await profile;
    co_await config;
    co_await purchases;
    co_await devices;
    if (alive.expired()) co_return;
    setRefreshing(false);
    // Success only when the subscription came through and nothing went wrong on the way that
    // the user was already told about.
    if (!account_.offline() && account_.subscriptionSuccesses() != successesBefore &&
        root_.errorToasts() == errorsBefore)
        root_.showToast(ToastMessage::Kind::Success, qText(texts_, "toast_refreshed"));
}

QCoro::Task<> AccountRefresh::refreshAppConfig() {
    const std::weak_ptr<bool> alive = alive_;
    // Noted before the first wait and compared after the later ones, so a token or reply from a
    // session that has since changed is dropped.
    const auto generation = session_.generation();
    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !token || !session_.current(generation)) co_return;
    // The reply belongs to the site it was asked for; one for a site the user has left is
    // dropped.
    const std::string siteId = session_.site().id;
    auto reply = co_await app_.operations.appConfig(token.value(), siteId);
    if (alive.expired() || !reply || !session_.current(generation) || session_.site().id != siteId)
        co_return;
    const auto& config = reply.value().config;
    app_.endpoints.apply(siteId, config);
    // Saved only when the reply carries them; a reply without them does not touch the saved
    // tunnels.
    if (config.serviceTunnels) app_.tunnels.save(config.serviceTunnels->data);
    if (hooks_.replaceRemoteContent) hooks_.replaceRemoteContent(reply.value().content);
    if (hooks_.evaluateUpdateGate) hooks_.evaluateUpdateGate();
    if (hooks_.refreshLanguagePacks) co_await hooks_.refreshLanguagePacks();
}

}  // namespace nimbra::app
