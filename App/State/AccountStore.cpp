/*
 * Keeps the signed-in account's records in memory, loads them from the backend with the local
 * cache as a fall-back for some, and announces each replacement by signals. A load obtains a
 * token, calls the backend and publishes the answer; after such a wait it first checks that the
 * store still exists and that the session generation is the one it started with. The subscription
 * refresh is the hub: its success or error code also decides the gate, the offline state, the
 * tunnel, the sign-out, traffic notifications and flag downloads. The tunnel and sign-out work
 * goes through callbacks the owner wires, each tested before use. Display values are not stored
 * but computed on request from a snapshot of the records.
 */
#include "App/State/AccountStore.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <QPointer>
#include <QSysInfo>

#include "App/AppServices.hpp"
#include "App/Core/SystemLog.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/Models/TrafficText.hpp"
#include "App/State/Texts.hpp"
#include "App/VPN/VpnManager.hpp"
#include "Shared/Base/ServerIdMigration.hpp"

namespace nimbra::app {

namespace {

// Credits below a cent are rounding left-overs, not money to tell the user about.
constexpr double smallestCredit = 0.009;

// Codes by which the backend says there is no usable subscription: the held one is dropped and the
// code itself becomes the gate.
constexpr std::array endingCodes{std::string_view("no_subscription"),
                                 std::string_view("subscription_unpaid"),
                                 std::string_view("device_limit_reached")};
// Codes that say nothing about the account itself, so the held subscription stays and the store
// only goes offline.
constexpr std::array offlineCodes{std::string_view("network"), std::string_view("server_error"),
                                  std::string_view("bad_response"),
                                  std::string_view("rate_limited")};

// The array size is a template parameter so that one function serves both code lists whatever
// their lengths.
template <std::size_t N>
bool amongCodes(const std::array<std::string_view, N>& codes, std::string_view code) {
    // The match is exact and case-sensitive.
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The share of a limit that is used, 0 … 100. The product is widened: the server's numbers may
// be anything up to the type's end.
std::int64_t usedPercentOf(std::int64_t used, std::int64_t limit) {
    // With 64 bits the product would overflow once `used` passes about 9.2e16. `__extension__`
    // keeps pedantic builds from warning about the non-standard type. `limit` must not be zero,
    // which the caller checks; the division rounds down, so 899 of 1000 gives 89.
    __extension__ using Wide = __int128;
    return static_cast<std::int64_t>(static_cast<Wide>(used) * 100 / limit);
}

// A level counts as announced only once the desktop took the notification; refused, the next
// refresh tries again.
QCoro::Task<> announceTrafficLevel(std::shared_ptr<UserNotifications> to,
                                   QPointer<AppSettings> settings, UserNotification notification,
                                   std::int64_t level) {
    // The task runs detached, so its frame keeps what it needs: the shared pointer holds the
    // notification service until the answer, and the QPointer turns null if the settings are
    // destroyed meanwhile.
    const bool posted = co_await to->post(std::move(notification));
    // A fall stored while the notification was pending is not undone by it.
    if (posted && settings && settings->trafficNotifiedLevel() < level)
        settings->setTrafficNotifiedLevel(level);
}

}  // namespace

// The stored choice is read once here without a signal; later changes arrive through the
// connection below. That slot only publishes and does not write to the settings, so the two cannot
// call each other in a loop. Both connections have this object as context and end with it.
AccountStore::AccountStore(Services services, Hooks hooks, QObject* parent)
    : QObject(parent),
      app_(services.app),
      vpn_(services.vpn),
      root_(services.root),
      session_(services.session),
      texts_(services.texts),
      hooks_(std::move(hooks)),
      selectedServerId_(services.app.appSettings.selectedServerId()) {
    // A choice stored anywhere is the choice shown.
    QObject::connect(&app_.appSettings, &AppSettings::selectedServerIdChanged, this,
                     [this] { setSelectedServerId(app_.appSettings.selectedServerId()); });
    // The derived texts name the site's currency and plans.
    QObject::connect(&session_, &Session::siteChanged, this, [this] {
        // Same order as in publish(): the derived values are announced before the general signal.
        emit accountChanged();
        emit changed();
    });
}

// Suspended loads hold a weak pointer to `alive_`. The store has the only strong one, so once the
// members are released expired() is true and a resumed load returns without touching the store.
AccountStore::~AccountStore() {
    *alive_ = false;
}

// ---- publishing ----

void AccountStore::setProfile(std::optional<data::Profile> value) {
    // publish() does not compare old and new, so setting an equal value signals again.
    publish(profile_, std::move(value), &AccountStore::profileChanged);
}

// Listeners of the first signals still see the old server choice. The migration comes second
// because it needs the new server list, and it publishes a moved choice by itself.
void AccountStore::setSubscriptionData(std::optional<data::SubscriptionResponse> value) {
    publish(subscriptionData_, std::move(value), &AccountStore::subscriptionDataChanged, true);
    migrateSelectedServer();
}

// The value is the backend's error code, such as "no_subscription"; absent means that nothing bars
// the account.
void AccountStore::setSubscriptionGate(std::optional<std::string> value) {
    publish(subscriptionGate_, std::move(value), &AccountStore::subscriptionGateChanged, true);
}

void AccountStore::setBalances(std::vector<data::Balance> value) {
    publish(balances_, std::move(value), &AccountStore::balancesChanged, true);
}

void AccountStore::setServices(std::vector<data::Service> value) {
    publish(services_, std::move(value), &AccountStore::servicesChanged, true);
}

void AccountStore::setPurchases(std::vector<data::Purchase> value) {
    publish(purchases_, std::move(value), &AccountStore::purchasesChanged, true);
}

// Neither the devices nor the profile are part of accountData(), so they are published without
// `accountChanged()`.
void AccountStore::setDeviceList(std::vector<data::DeviceEntry> value) {
    publish(deviceList_, std::move(value), &AccountStore::deviceListChanged);
}

// Changes only the copy held here. To store a choice for good, go through storeServerChoice() or
// the settings, whose signal leads back to this method.
void AccountStore::setSelectedServerId(std::optional<std::string> value) {
    publish(selectedServerId_, std::move(value), &AccountStore::selectedServerIdChanged, true);
}

void AccountStore::setOffline(bool value) {
    // The old value has to be read before publishing overwrites it; the journal entry belongs to
    // the change from online to offline, not to repeated calls with true.
    const bool was = offline_;
    publish(offline_, value, &AccountStore::offlineChanged);
    if (value && !was) app_.events.add(data::EventLog::Kind::noInternet);
}

void AccountStore::storeServerChoice(std::optional<std::string> id) {
    // A copy is passed because `id` is still needed for the comparison below.
    app_.appSettings.setSelectedServerId(id);
    // The holder's signal brought it over unless it held the same already.
    if (selectedServerId_ != id) setSelectedServerId(std::move(id));
}

// Resets the records in memory and the stored server choice; the cached lists are not touched
// here. Each reset signals on its own, so listeners run while later records still hold their old
// values.
void AccountStore::clear() {
    // The settings come first: their signal normally empties the held choice too, and the next
    // line covers the case where they were already empty.
    app_.appSettings.setSelectedServerId(std::nullopt);
    if (selectedServerId_) setSelectedServerId(std::nullopt);
    setProfile(std::nullopt);
    setSubscriptionData(std::nullopt);
    setSubscriptionGate(std::nullopt);
    setBalances({});
    setServices({});
    setPurchases({});
    publish(products_, {}, &AccountStore::productsChanged, true);
    publish(personalCoupon_, std::optional<data::PersonalCoupon>(),
            &AccountStore::personalCouponChanged);
    setDeviceList({});
    setOffline(false);
    // Otherwise flags of the account just left would still be fetched at the first frame.
    heldFlags_.clear();
}

// ---- loads ----

void AccountStore::primeFromCache() {
    // Cached data only fills gaps. A gate counts as an answer too, so a cached subscription does
    // not override it.
    if (!subscriptionData_ && !subscriptionGate_) {
        setSubscriptionData(app_.cache.validSubscription());
        // Tested again because the cache may have had no valid subscription.
        if (subscriptionData_) warmFlags(*subscriptionData_);
    }
    // On a cache miss the fall-back is the held list, which is empty at this point, so the record
    // keeps its value but its signals still go out.
    if (balances_.empty()) setBalances(app_.cache.cachedBalances().value_or(balances_));
    if (services_.empty()) setServices(app_.cache.cachedServices().value_or(services_));
    if (purchases_.empty()) setPurchases(app_.cache.cachedPurchases().value_or(purchases_));
}

// Needs both a server list and a choice; with either absent the saved id stays as it is, since
// there is nothing to match it against.
void AccountStore::migrateSelectedServer() {
    if (!subscriptionData_ || subscriptionData_->servers.empty() || !selectedServerId_) return;
    std::set<std::string> offered;
    for (const auto& server : subscriptionData_->servers) offered.insert(server.id);
    auto moved = shared::ServerIdMigration::migrated(*selectedServerId_, offered);
    if (!moved) return;
    app_.log.write("servers: saved WireGuard selection moved to the id without UUID");
    // Only the settings are written. Their change signal brings the new id into
    // `selectedServerId_` through the connection made in the constructor.
    app_.appSettings.setSelectedServerId(moved);
}

// The callables are taken by value and so live in the coroutine's frame across the waits;
// references to the callers' temporary lambdas could dangle. The member pointer is used to test
// for emptiness, the setter to publish with the right signal.
template <class T, class Fetch, class Save, class Load>
QCoro::Task<bool> AccountStore::loadCachedList(Fetch fetch, std::vector<T> AccountStore::*member,
                                               void (AccountStore::*setter)(std::vector<T>),
                                               Save save, Load load) {
    const std::weak_ptr<bool> alive = alive_;
    // Taken before the first wait, so that an answer requested under an earlier session generation
    // is dropped rather than shown or cached for the present one.
    const auto generation = session_.generation();
    const auto token = co_await session_.validAccessToken();
    // Expiry is tested first, because `session_` is reached through this object. Without a token
    // the load ends here and the cache is not consulted.
    if (alive.expired() || !token || !session_.currentInMain(generation)) co_return false;
    auto result = co_await fetch(token.value(), session_.site().id);
    if (alive.expired() || !session_.currentInMain(generation)) co_return false;
    if (result) {
        // Saved before the setter, which moves the list out of the result.
        save(result.value());
        (this->*setter)(std::move(result).value());
        co_return true;
    }
    // A failure never replaces a list already held, even if the cache has one; only an empty list
    // is filled. The result is false in both cases.
    if ((this->*member).empty()) {
        if (auto cached = load()) (this->*setter)(std::move(*cached));
    }
    co_return false;
}

QCoro::Task<> AccountStore::refreshBalance() {
    co_await loadCachedList<data::Balance>(
        [this](std::string token, std::string site) {
            return app_.operations.balance(std::move(token), std::move(site));
        },
        &AccountStore::balances_, &AccountStore::setBalances,
        [this](const auto& list) { app_.cache.saveBalances(list); },
        [this] { return app_.cache.cachedBalances(); });
}

QCoro::Task<bool> AccountStore::refreshServices() {
    // The task is handed on without awaiting it here, which is sound because the arguments are
    // copied into its frame and no local of this method is referenced.
    return loadCachedList<data::Service>(
        [this](std::string token, std::string site) {
            return app_.operations.services(std::move(token), std::move(site));
        },
        &AccountStore::services_, &AccountStore::setServices,
        [this](const auto& list) { app_.cache.saveServices(list); },
        [this] { return app_.cache.cachedServices(); });
}

QCoro::Task<> AccountStore::loadPurchases() {
    co_await loadCachedList<data::Purchase>(
        [this](std::string token, std::string site) {
            return app_.operations.purchases(std::move(token), std::move(site));
        },
        &AccountStore::purchases_, &AccountStore::setPurchases,
        [this](const auto& list) { app_.cache.savePurchases(list); },
        [this] { return app_.cache.cachedPurchases(); });
}

QCoro::Task<> AccountStore::refreshProfile() {
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();
    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !token || !session_.currentInMain(generation)) co_return;
    auto me = co_await app_.operations.me(session_.site(), token.value());
    // A failed request leaves the held profile as it is, with no message.
    if (alive.expired() || !me || !session_.currentInMain(generation)) co_return;
    // Cached before the value is moved into the record.
    app_.cache.saveProfile(me.value());
    setProfile(std::move(me).value());
}

QCoro::Task<> AccountStore::loadDevices() {
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();
    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !token || !session_.currentInMain(generation)) co_return;
    auto reply =
        co_await app_.operations.devices(token.value(), session_.site().id, app_.identity.id());
    // On failure the held list stays and nothing is shown.
    if (alive.expired() || !reply || !session_.currentInMain(generation)) co_return;
    setDeviceList(std::move(reply).value());
}

QCoro::Task<> AccountStore::loadProducts() {
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();
    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !token || !session_.currentInMain(generation)) co_return;
    auto reply =
        co_await app_.operations.products(token.value(), session_.site().id, app_.identity.id());
    if (alive.expired() || !reply || !session_.currentInMain(generation)) co_return;
    auto answer = std::move(reply).value();
    // The products are published before the coupon, so listeners of the first signal still see the
    // previous coupon. Neither is written to the cache here.
    publish(products_, std::move(answer.products), &AccountStore::productsChanged, true);
    publish(personalCoupon_, std::move(answer.personalCoupon),
            &AccountStore::personalCouponChanged);
}

// The id is taken by value because it is still compared after the request has been awaited.
QCoro::Task<> AccountStore::kickDevice(std::string deviceId) {
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();
    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !token || !session_.currentInMain(generation)) co_return;
    const auto reply = co_await app_.operations.kickDevice(token.value(), session_.site().id,
                                                           deviceId, app_.identity.id());
    if (alive.expired() || !session_.currentInMain(generation)) co_return;
    if (!reply) {
        root_.showToast(ToastMessage::Kind::Error, qText(texts_, "err_server_error"));
        co_return;
    }
    // The entry is dropped from a copy, which is then published, so the list is right at once
    // without waiting for the two requests below.
    auto kept = deviceList_;
    std::erase_if(kept, [&](const data::DeviceEntry& entry) { return entry.deviceId == deviceId; });
    setDeviceList(std::move(kept));
    root_.showToast(ToastMessage::Kind::Success, qText(texts_, "toast_device_unlinked"));
    // The subscription is fetched again before the device list. Only the store's existence is
    // checked in between, since loadDevices() takes a fresh generation and token of its own.
    co_await refreshSubscription();
    if (alive.expired()) co_return;
    co_await loadDevices();
}

void AccountStore::applyRefresh(const std::optional<data::RefreshBundle>& refresh) {
    if (!refresh) return;
    // The lists go to the held records only; the cache is written by the regular loads.
    if (refresh->services) setServices(*refresh->services);
    if (refresh->purchases) setPurchases(*refresh->purchases);
    if (refresh->balance) setBalances(*refresh->balance);
}

QCoro::Task<bool> AccountStore::cancelUnpaidInvoice(std::string invoiceId, std::string currency) {
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();
    // Shows the failure and yields the false to return. An error code selects its text, so
    // "server_error" becomes "err_server_error"; a result with neither value nor error uses
    // "err_unknown". It uses this object, so call it only after the expiry check.
    const auto fail = [this](const auto& result) {
        const auto key =
            result.failed() ? "err_" + result.error().code : std::string("err_unknown");
        root_.showToast(ToastMessage::Kind::Error, qText(texts_, key));
        return false;
    };

    const auto token = co_await session_.validAccessToken();
    // The session is checked before the token, so a changed session ends the call without an error
    // message.
    if (alive.expired() || !session_.currentInMain(generation)) co_return false;
    if (!token) co_return fail(token);
    auto reply =
        co_await app_.operations.cancelInvoice(token.value(), session_.site().id, invoiceId);
    if (alive.expired() || !session_.currentInMain(generation)) co_return false;
    if (!reply) co_return fail(reply);

    const auto& answer = reply.value();
    // Runs before the refresh below, so the lists that came with the answer show without another
    // request.
    applyRefresh(answer.refresh);
    // A credit of 0.004 is passed over in silence, while 0.01 is announced.
    if (answer.creditReturned && *answer.creditReturned > smallestCredit) {
        const std::string amount =
            data::money(*answer.creditReturned, answer.currency.value_or(currency));
        constexpr std::string_view key = "invoice_cancelled_bonus_back";
        root_.showToast(ToastMessage::Kind::Success,
                        QString::fromStdString(data::formatLocalized(
                            texts_.string(key), texts_.fallbackString(key), {amount})));
    }
    // The cancellation already succeeded, so the result is true however this refresh ends. No
    // member is used after it, hence no further check.
    co_await refreshSubscription();
    co_return true;
}

// ---- subscription ----

QCoro::Task<> AccountStore::refreshSubscription() {
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();
    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !session_.currentInMain(generation)) co_return;
    // A token can be missing without an error; only a real error is turned into state, otherwise
    // the refresh ends quietly.
    if (!token) {
        if (token.failed()) co_await subscriptionFailed(token.error());
        co_return;
    }

    // Three steps until a name is found: the hook, the host name, then a fixed word, so the
    // request does not carry an empty name.
    std::string deviceName = hooks_.deviceName ? hooks_.deviceName() : std::string();
    if (deviceName.empty()) deviceName = QSysInfo::machineHostName().toStdString();
    if (deviceName.empty()) deviceName = "Mac";
    auto reply = co_await app_.operations.subscription(token.value(), session_.site().id,
                                                       app_.identity.id(), std::move(deviceName));
    if (alive.expired() || !session_.currentInMain(generation)) co_return;
    if (!reply) {
        if (reply.failed()) co_await subscriptionFailed(reply.error());
        co_return;
    }

    ++subscriptionSuccesses_;
    const auto answer = std::move(reply).value();
    // The answer is copied here because it is still needed for the cache and the flags. This call
    // also migrates the server choice, so it must precede warmFlags(), which looks for the
    // selected id in the new list.
    setSubscriptionData(answer);
    // Cleared after the data is set: a listener of the first signal may see the new subscription
    // together with the old gate.
    setSubscriptionGate(std::nullopt);
    setOffline(false);
    app_.cache.saveSubscription(answer);
    warmFlags(answer);
    checkTrafficThresholds();
    if (vpn_.heldBySubscription()) {
        app_.log.write("vpn: subscription is active again — reconnecting");
        // Runs on by itself, as work the services wait for: the refresh does not.
        if (reactions_.resumeTunnel) reactions_.resumeTunnel();
    }
}

// The error is taken by value, so `code`, a reference into it, stays valid across the waits below.
QCoro::Task<> AccountStore::subscriptionFailed(data::ApiError error) {
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();
    const std::string& code = error.code;

    if (amongCodes(endingCodes, code)) {
        // Decided before anything changes; a tunnel already held is not ended twice.
        const bool endTunnel = vpn_.isActive() && !vpn_.heldBySubscription();
        setSubscriptionData(std::nullopt);
        setSubscriptionGate(code);
        setOffline(false);
        // Without this, a later network failure or the next start could bring the ended
        // subscription back from the cache.
        app_.cache.clearSubscription();
        if (!endTunnel) co_return;
        // The device limit is handled as a plain stop without a reason; the other two codes pass
        // themselves on as the reason, for example "subscription_unpaid".
        if (code == "device_limit_reached") {
            if (reactions_.stopTunnel) reactions_.stopTunnel();
        } else if (reactions_.endTunnel) {
            co_await reactions_.endTunnel(code);
        }
    } else if (code == "device_kicked") {
        core::systemLog("[NimbraApp] subscription: device_kicked -> logout");
        root_.showToast(ToastMessage::Kind::Warning, qText(texts_, "toast_device_kicked"));
        if (reactions_.signOut) reactions_.signOut(false);
    } else if (code == data::ApiError::tokenInvalid) {
        core::systemLog("[NimbraApp] subscription: token_invalid -> logout");
        if (reactions_.signOut) reactions_.signOut(false);
    } else if (amongCodes(offlineCodes, code)) {
        if (vpn_.connectionState() == vpn::Connection::State::Connected) {
            co_await applySubscriptionFromExtension();
            // The wait above may have outlived the store or the session; beyond this point members
            // are written.
            if (alive.expired() || !session_.currentInMain(generation)) co_return;
        }
        // A held subscription is kept while offline, and a gate is not overridden by cached data.
        if (!subscriptionData_ && !subscriptionGate_)
            setSubscriptionData(app_.cache.validSubscription());
        // Read before setOffline() changes it. The message appears only if the cache had no
        // subscription either: with cached data the user sees that and the offline state instead.
        const bool wasOffline = offline_;
        setOffline(true);
        // Told once, when the application goes offline, not at every poll while it stays so.
        if (!subscriptionData_ && !wasOffline)
            root_.showToast(ToastMessage::Kind::Error, errorMessage(texts_, code));
    } else {
        // Other codes only produce a message; subscription, gate and offline state stay unchanged.
        root_.showToast(ToastMessage::Kind::Error, errorMessage(texts_, code));
    }
}

QCoro::Task<bool> AccountStore::applySubscriptionFromExtension() {
    // Asked again here because the method is public and may be called without the check its caller
    // makes.
    if (vpn_.connectionState() != vpn::Connection::State::Connected) co_return false;
    // Only keeps the token current; a failure is the caller's fall-back anyway.
    co_await session_.validAccessToken();
    co_return false;
}

void AccountStore::checkTrafficThresholds() {
    if (!subscriptionData_ || !subscriptionData_->plan) return;
    const auto& plan = *subscriptionData_->plan;
    // An absent trial mark counts as not a trial. The positive limit is also what keeps the
    // percentage from dividing by zero.
    if (plan.isTrial != true || !plan.trafficLimitMb || *plan.trafficLimitMb <= 0) return;
    const std::int64_t limit = *plan.trafficLimitMb;
    // Clamped so that the percentage stays within 0 and 100 even if the server reports a negative
    // use or more than the limit.
    const std::int64_t used = std::clamp<std::int64_t>(plan.trafficUsedMb.value_or(0), 0, limit);
    const std::int64_t percent = usedPercentOf(used, limit);
    // The highest step reached counts: 760 of 1000 is 76 percent and gives 75. A jump from 40 to
    // 92 percent therefore announces 90 only, not the steps between.
    const std::int64_t level = percent >= 90 ? 90 : percent >= 75 ? 75 : percent >= 50 ? 50 : 0;
    const std::int64_t stored = app_.appSettings.trafficNotifiedLevel();

    // Lowering the stored level arms the steps again: with 75 stored and use back at 10 percent it
    // becomes 0, and reaching 50 percent is announced anew.
    if (level < stored) {
        // A new period or a new plan: fall silently.
        app_.appSettings.setTrafficNotifiedLevel(level);
        return;
    }
    if (level == stored || !app_.notifications) return;

    const bool term = plan.trafficReset == "once";
    // The text keys are assembled from parts: level 75 with a "once" plan uses
    // "notif_traffic_left_title_term". The body has a second key that adds "_gb" at the end. Keys
    // put together this way will not be found by searching for the whole name.
    const std::string stem = level == 90 ? "notif_traffic_out_" : "notif_traffic_left_";
    const std::string suffix = term ? "_term" : "";
    UserNotification notification;
    notification.identifier = "traffic_" + std::to_string(level);
    notification.title = texts_.string(stem + "title" + suffix);
    notification.body = data::TrafficText::text(
        stem + "text" + suffix, stem + "text" + suffix + "_gb", {used, limit}, texts_);
    // Detached, so the refresh does not wait for the desktop's answer; the task itself stores the
    // level afterwards.
    app_.detach(announceTrafficLevel(app_.notifications, &app_.appSettings, std::move(notification),
                                     level));
}

std::optional<std::string> AccountStore::flagAddressOf(const data::ServerEntry& server) {
    auto address = server.flagImageUrl();
    if (!address) return std::nullopt;
    // A path is joined to our own backend; a full address must be https.
    const bool joined =
        server.flagPath && !server.flagPath->empty() && !server.flagPath->starts_with("http");
    if (joined || address->starts_with("https://")) return address;
    return std::nullopt;
}

std::vector<std::string> AccountStore::flagAddresses(
    const data::SubscriptionResponse& subscription) {
    // Servers without a usable address are left out, so positions here do not match those in the
    // server list. Equal addresses are not merged.
    std::vector<std::string> out;
    for (const auto& server : subscription.servers)
        if (auto address = flagAddressOf(server)) out.push_back(std::move(*address));
    return out;
}

void AccountStore::warmFlags(const data::SubscriptionResponse& subscription) {
    if (!hooks_.warmFlag) return;
    auto addresses = flagAddresses(subscription);
    // With servers A, B and C and B selected, B is fetched now while A and C wait. Without a
    // selection all of them wait.
    if (flagsHeld_) {
        std::vector<std::string> now;
        for (const auto& server : subscription.servers) {
            if (!selectedServerId_ || server.id != *selectedServerId_) continue;
            if (auto address = flagAddressOf(server)) {
                // Removes every entry with this address, so a flag shared by several servers is
                // not fetched again later.
                std::erase(addresses, *address);
                now.push_back(std::move(*address));
            }
            break;
        }
        // A newer list replaces what an older one left waiting.
        heldFlags_ = std::move(addresses);
        addresses = std::move(now);
    }
    startWarming(std::move(addresses));
}

void AccountStore::holdFlagsUntilFirstFrame() {
    flagsHeld_ = true;
}

// Safe to repeat: the exchange leaves the waiting list empty, and an empty list starts nothing.
void AccountStore::firstFrameShown() {
    flagsHeld_ = false;
    startWarming(std::exchange(heldFlags_, {}));
}

void AccountStore::startWarming(std::vector<std::string> addresses) {
    // Also covers a missing hook: warmFlags() returns early without one, so no addresses are
    // collected.
    if (addresses.empty()) return;
    // Holds only the addresses and the hook, not the store.
    auto warm = [](std::function<QCoro::Task<>(std::string)> warmFlag,
                   std::vector<std::string> list) -> QCoro::Task<> {
        // One image after another, each awaited before the next begins. The lambda captures
        // nothing because its closure is gone before the detached task ends, while its parameters
        // live on in the frame.
        for (auto& address : list) {
            auto fetching = warmFlag(std::move(address));
            co_await fetching;
        }
    };
    app_.detach(warm(hooks_.warmFlag, std::move(addresses)));
}

// ---- derived values ----

AccountData AccountStore::accountData() const {
    // The values are positional and must follow the order AccountData expects. It is built anew
    // for each call, so the derived values below reflect the records at that moment.
    return AccountData{subscriptionData_, subscriptionGate_, balances_,         services_,
                       purchases_,        products_,         session_.site().id};
}

// This and the methods below leave the rules to AccountTexts; those that produce wording for the
// screen also pass the localised texts.
std::vector<data::ServerEntry> AccountStore::selectableServers() const {
    return AccountTexts::selectableServers(accountData());
}

std::vector<vpn::TunnelServer> AccountStore::tunnelServers() const {
    return AccountTexts::tunnelServers(accountData());
}

std::optional<std::string> AccountStore::accountCurrency() const {
    return AccountTexts::accountCurrency(accountData());
}

std::string AccountStore::catalogCurrency() const {
    return AccountTexts::catalogCurrency(accountData());
}

std::vector<data::Balance> AccountStore::shownBalances() const {
    return AccountTexts::shownBalances(accountData());
}

std::string AccountStore::zeroBalanceCurrency() const {
    return AccountTexts::zeroBalanceCurrency(accountData());
}

bool AccountStore::trafficExhausted() const {
    return AccountTexts::trafficExhausted(accountData());
}

std::optional<data::Service> AccountStore::activeService() const {
    return AccountTexts::activeService(accountData());
}

bool AccountStore::isTrialPlan() const {
    return AccountTexts::isTrialPlan(accountData());
}

std::string AccountStore::footerPlanLabel() const {
    return AccountTexts::footerPlanLabel(accountData(), texts_);
}

std::string AccountStore::footerPlanValue() const {
    return AccountTexts::footerPlanValue(accountData(), texts_);
}

std::optional<std::string> AccountStore::footerPlanA11y() const {
    return AccountTexts::footerPlanA11y(accountData(), texts_);
}

std::string AccountStore::trafficGateTitle() const {
    return AccountTexts::trafficGateTitle(accountData(), texts_);
}

std::string AccountStore::trafficGateText() const {
    return AccountTexts::trafficGateText(accountData(), texts_);
}

std::string AccountStore::footerDevicesValue() const {
    return AccountTexts::footerDevicesValue(accountData(), texts_);
}

bool AccountStore::devicesOverLimit() const {
    return AccountTexts::devicesOverLimit(accountData());
}

bool AccountStore::selectedServerIsHysteria() const {
    // The server choice is not part of accountData(), so it is passed separately with the
    // subscription.
    return AccountTexts::selectedServerIsHysteria(subscriptionData_, selectedServerId_);
}

std::string AccountStore::selectedServerHopPorts() const {
    return AccountTexts::selectedServerHopPorts(subscriptionData_, selectedServerId_);
}

std::string AccountStore::eventNameOf(const std::optional<std::string>& id) const {
    if (id && subscriptionData_) {
        for (const auto& server : subscriptionData_->servers)
            if (server.id == *id) return server.eventName();
    }
    // A fixed word rather than a localised text. It also stands for an id that the current list
    // does not contain, or for any id while no subscription is held.
    return "Automatic";
}

}  // namespace nimbra::app
