/*
 * Holds the signed-in account's state for the user interface: session, subscription, lists,
 * notices and phase. Setters publish each change as signals, coroutines fetch data through the
 * services, and the last section turns the state into Qt values. A session runs from bootstrap or
 * completeOAuth through the Main phase with its poll loops to logout, signOut and finishLogout.
 * Two guards tie the coroutines together: after an await they test a weak pointer to alive_ before
 * touching the object, and compare a saved generation number so that replies of an ended session
 * are dropped.
 */
#include "App/UI/AppViewModel.hpp"

#include <set>

#include <QJsonDocument>
#include <QMetaObject>
#include <QTimer>
#include <QUuid>
#include <QtGlobal>

#include "App/AppServices.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Core/SystemLog.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Stores/NotificationLog.hpp"
#include "App/VPN/SplitTunnelRules.hpp"
#include "Shared/ServerIdMigration.hpp"

namespace nimbra::app {

namespace {

constexpr auto expiryMargin = std::chrono::seconds(60);
// Pause between two looks at the connection state in waitUntilDisconnected; signOut allows 50
// looks, so it waits about 50 x 100 ms = 5 seconds at most.
constexpr auto stopCheck = std::chrono::milliseconds(100);

// What the manager's notifications and other texts read: whatever localization is installed at
// the time of each read, so a language change reaches them.
class CurrentLocalization final : public data::LocalizationProvider {
public:
    // The installed localization is asked for anew in each call and not kept in a member; a kept
    // one would go on answering in the old language after a change.
    std::string string(std::string_view key) const override {
        return data::localization()->string(key);
    }
    std::string code() const override { return data::localization()->code(); }
    std::string fallbackString(std::string_view key) const override {
        return data::localization()->fallbackString(key);
    }
    std::string plural(std::string_view key, std::int64_t count) const override {
        return data::localization()->plural(key, count);
    }
};

// One instance for the whole process, built on first use. The connection manager is handed a
// reference to it, which therefore stays valid however long it is held.
const CurrentLocalization& currentLocalization() {
    static const CurrentLocalization texts;
    return texts;
}

using data::Json;

// Records that are stored have an encoding; those only shown have a description.
template <class T>
Json jsonOf(const T& item) {
    // Decided at compile time for each type: encode() wins whenever the type has one, and
    // describe() is needed only for types without it.
    if constexpr (requires { item.encode(); })
        return item.encode();
    else
        return item.describe();
}

// Goes through JSON text, so the result holds plain Qt maps, lists and values. A bare 5 is parsed
// as [5] and the first element, 5, is handed back; text that does not parse gives an empty list
// and so an invalid QVariant.
QVariant toVariant(const Json& json) {
    const auto bytes = QByteArray::fromStdString(json.dump());
    // A bare value (not an object or array) does not parse as a document: wrap it.
    const auto document = QJsonDocument::fromJson("[" + bytes + "]");
    const auto list = document.toVariant().toList();
    return list.isEmpty() ? QVariant() : list.front();
}

// Converts a list element by element in its given order; an empty list gives an empty
// QVariantList, not an invalid value.
template <class T>
QVariantList listValue(const std::vector<T>& items) {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& item : items) out.push_back(toVariant(jsonOf(item)));
    return out;
}

// An absent item gives an empty map, and so does an item whose JSON is not an object, because
// toMap() cannot convert it. Readers therefore cannot tell the two apart.
template <class T>
QVariantMap mapValue(const std::optional<T>& item) {
    return item ? toVariant(jsonOf(*item)).toMap() : QVariantMap();
}

// An absent value becomes a null QString, which compares equal to an empty one, so a reader that
// must tell "none" from "empty" needs the optional itself.
QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

QStringList textList(const std::vector<std::string>& values) {
    QStringList out;
    for (const auto& value : values) out.push_back(QString::fromStdString(value));
    return out;
}

// Drops the fraction: 1999 ms after the epoch counts as 1 second. The result is compared with a
// token's expiresAt, which is in whole seconds too.
std::int64_t wholeSeconds(core::Clock::TimePoint when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

}  // namespace

// Members are initialized in the order the class declares them, not the order listed here:
// splitTunnel_ must be declared before appliedSplitFingerprint_, which is computed from it. The
// site "eu" is a starting value that bootstrap or completeOAuth replaces with the session's own.
// The constructor starts no session work; that waits for startBootstrap.
AppViewModel::AppViewModel(AppServices& services, std::shared_ptr<vpn::DaemonClient> daemon,
                           std::shared_ptr<vpn::DaemonRegistrar> registrar, Hooks hooks,
                           QObject* parent)
    : QObject(parent),
      app_(services),
      hooks_(std::move(hooks)),
      site_(services.siteConfig("eu")),
      splitTunnel_(vpn::SplitTunnelRules::stored(*services.settings)),
      appliedSplitFingerprint_(vpn::SplitTunnelRules::fingerprint(splitTunnel_)),
      competingVpnMuted_(loadCompetingVpnMuted(*services.settings)),
      vpn_(std::make_unique<vpn::VpnManager>(
          services.vpnServices(std::move(daemon), std::move(registrar), currentLocalization()))),
      selectedServerId_(services.settings->string(selectedServerKey)) {
    app_.attach(*vpn_);
    app_.events.noteLaunch(data::Constants::appVersion());
    // Server texts are picked in the interface language of the moment they are read.
    app_.remoteContent.setCurrentLanguage([] { return data::localization()->code(); });
    // Hooks passed in by the creator are kept, and only empty ones get the application's own
    // service. clearWebSession has no such fallback, so signOut tests it before the call.
    if (!hooks_.replaceRemoteContent)
        hooks_.replaceRemoteContent = [this](const std::map<std::string, data::Json>& content) {
            app_.remoteContent.replace(content);
        };
    if (!hooks_.evaluateUpdateGate)
        hooks_.evaluateUpdateGate = [this] { app_.updateGate.evaluate(); };
    if (!hooks_.refreshLanguagePacks)
        hooks_.refreshLanguagePacks = [this] { return app_.languagePacks.refreshList(); };
    app_.errors.wipeLegacyDetailOnce();

    // The connection manager's changes are ours too.
    for (auto signal :
         {&vpn::VpnManager::stateChanged, &vpn::VpnManager::switchingChanged,
          &vpn::VpnManager::killSwitchHoldingChanged, &vpn::VpnManager::heldBySubscriptionChanged,
          &vpn::VpnManager::recoveringChanged, &vpn::VpnManager::activityChanged})
        QObject::connect(vpn_.get(), signal, this, &AppViewModel::changed);
    // Posted from inside a request; handled once the poster has moved on.
    QObject::connect(&app_.api, &data::Api::tunnelCarriesNoTraffic, this,
                     &AppViewModel::tunnelCarriesNoTraffic, Qt::QueuedConnection);
    // The API's signal is first relayed as this object's own and handled from there. The queued
    // step is the one above; this second connection is a direct call when both ends live on the
    // same thread.
    QObject::connect(this, &AppViewModel::tunnelCarriesNoTraffic, this,
                     &AppViewModel::noteTunnelCarriesNoTraffic);
}

AppViewModel::~AppViewModel() {
    *alive_ = false;
    // Cancelling ends the waits early, but coroutines detached into app_ may still resume later.
    // They hold only weak pointers to alive_, which expire when that member is destroyed, so each
    // must test its pointer before it uses a member again.
    stopPolling();
    if (toastTask_) toastTask_->cancel();
    // The list holds pointers to the optionals, not copies of them; an empty optional means that
    // task was not started and has nothing to cancel.
    for (auto* task : {&verifyDeadlineTask_, &tunnelWatchTask_, &ipTask_})
        if (*task) (*task)->cancel();
    // Ends the waits that have no token of their own.
    lifetime_.cancel();
}

// ---- publishing ----

void AppViewModel::setPhase(Phase value) {
    publish(phase_, value, &AppViewModel::phaseChanged);
}

// The id is read from site_ after publishing because the parameter has been moved from by then.
// The catalog thus remembers its snapshot under the new site, not the one being left.
void AppViewModel::setSite(data::SiteConfig site) {
    publish(site_, std::move(site), &AppViewModel::siteChanged, true);
    app_.catalog.rememberSnapshot(site_.id);
}

void AppViewModel::setTokens(std::optional<data::Tokens> value) {
    publish(tokens_, std::move(value), &AppViewModel::tokensChanged);
}

void AppViewModel::setProfile(std::optional<data::Profile> value) {
    publish(profile_, std::move(value), &AppViewModel::profileChanged);
}

// The migration must come after publishing, since it compares the saved selection with the servers
// in subscriptionData_. Clearing the subscription is fine here: the migration returns at once when
// there is none.
void AppViewModel::setSubscriptionData(std::optional<data::SubscriptionResponse> value) {
    publish(subscriptionData_, std::move(value), &AppViewModel::subscriptionDataChanged, true);
    migrateSelectedServer();
}

void AppViewModel::setSubscriptionGate(std::optional<std::string> value) {
    publish(subscriptionGate_, std::move(value), &AppViewModel::subscriptionGateChanged, true);
}

void AppViewModel::setBalances(std::vector<data::Balance> value) {
    publish(balances_, std::move(value), &AppViewModel::balancesChanged, true);
}

void AppViewModel::setServices(std::vector<data::Service> value) {
    publish(services_, std::move(value), &AppViewModel::servicesChanged, true);
}

void AppViewModel::setPurchases(std::vector<data::Purchase> value) {
    publish(purchases_, std::move(value), &AppViewModel::purchasesChanged, true);
}

void AppViewModel::setSelectedServerId(std::optional<std::string> value) {
    publish(selectedServerId_, std::move(value), &AppViewModel::selectedServerIdChanged, true);
}

void AppViewModel::setRevalidating(bool value) {
    publish(revalidating_, value, &AppViewModel::revalidatingChanged);
}

void AppViewModel::setAuthStartAtLogin(bool value) {
    publish(authStartAtLogin_, value, &AppViewModel::authStartAtLoginChanged);
}

// The unread count depends on this list as well as on the cabinet's number, so both setters
// announce it separately from their own signal.
void AppViewModel::setNotifications(std::vector<data::AppNotification> value) {
    publish(notifications_, std::move(value), &AppViewModel::notificationsChanged);
    emit unreadCountChanged();
}

void AppViewModel::setCabinetNotifications(std::vector<data::CabinetNotification> value) {
    publish(cabinetNotifications_, std::move(value), &AppViewModel::cabinetNotificationsChanged);
}

void AppViewModel::setCabinetUnread(qint64 value) {
    publish(cabinetUnread_, value, &AppViewModel::cabinetUnreadChanged);
    emit unreadCountChanged();
}

void AppViewModel::setDeviceList(std::vector<data::DeviceEntry> value) {
    publish(deviceList_, std::move(value), &AppViewModel::deviceListChanged);
}

void AppViewModel::setRefreshing(bool value) {
    publish(refreshing_, value, &AppViewModel::refreshingChanged);
}

void AppViewModel::setOffline(bool value) {
    // Read before publishing overwrites it. The journal gets one entry for the step from online to
    // offline; repeated failures while already offline add none.
    const bool was = offline_;
    publish(offline_, value, &AppViewModel::offlineChanged);
    if (value && !was) app_.events.add(data::EventLog::Kind::noInternet);
}

// ---- transient message ----

void AppViewModel::showToast(ToastMessage::Kind kind, QString message) {
    // A running count that is not reset here: refreshAllInteractive compares it before and after
    // its work to learn whether an error was shown meanwhile.
    if (kind == ToastMessage::Kind::Error) ++errorToasts_;
    // The previous message's timer must end first, or it would take the new message down before
    // its time.
    if (toastTask_) toastTask_->cancel();
    // Each message gets a fresh id, so two messages with the same kind and text still differ as
    // values.
    publish(toast_,
            std::optional<ToastMessage>(ToastMessage{
                QUuid::createUuid().toString(QUuid::WithoutBraces), kind, std::move(message)}),
            &AppViewModel::toastChanged);
    // toastTask_ and the coroutine hold copies of one token, and cancelling through the member has
    // to reach the waiting coroutine. The task that hideToastLater returns may be dropped: a QCoro
    // task starts at the call and runs on by itself.
    core::CancelToken token;
    toastTask_ = token;
    hideToastLater(token);
}

// Hides the message only when the full time has passed and no newer message or dismissal cancelled
// the token. The token lives in the coroutine's own frame, so it can be read even after the object
// is gone, but the alive test must still come before publish.
QCoro::Task<> AppViewModel::hideToastLater(core::CancelToken token) {
    const std::weak_ptr<bool> alive = alive_;
    const bool whole = co_await core::sleep(app_.clock, toastLife, token);
    if (alive.expired() || !whole || token.isCancelled()) co_return;
    publish(toast_, std::optional<ToastMessage>(), &AppViewModel::toastChanged);
}

void AppViewModel::dismissToast() {
    if (toastTask_) toastTask_->cancel();
    // With the token dropped as well, no timer is left that belongs to a message already gone.
    toastTask_.reset();
    publish(toast_, std::optional<ToastMessage>(), &AppViewModel::toastChanged);
}

// ---- session generations ----

bool AppViewModel::current(Generation generation) const {
    // generation_ is raised when a code exchange succeeds, when a sign-out starts and again when
    // it finishes. Work that copied the number before an await can tell here whether its session
    // is still the one running: a copy of 4 fails once the number is 5.
    return generation == generation_;
}

// Stricter than current: the main phase is required too, so a reply writes nothing while the
// session is still being checked or has turned into an error.
bool AppViewModel::currentInMain(Generation generation) const {
    return generation == generation_ && phase_ == Phase::Main;
}

// ---- start-up ----

void AppViewModel::startBootstrap() {
    app_.detach(bootstrap());
}

QCoro::Task<> AppViewModel::bootstrap() {
    // Start-up ends in one of these ways: no stored session leads to Auth; a confirmed one to
    // Main; a rejected token to logout; any other failure to Main in offline mode if a profile is
    // cached, and to SessionError if not.
    const std::weak_ptr<bool> alive = alive_;
    app_.log.write("launch: checking session (version " + data::Constants::appVersion() + ")");
    // Neither is awaited: both run on beside start-up and may end after it.
    app_.detach(app_.probes.resetToPrimaryIfAlive());
    app_.detach(app_.catalogFetch.refresh(false));

    const auto stored = app_.tokenStore.load();
    if (!stored) {
        setPhase(Phase::Auth);
        co_return;
    }
    // Site and tokens must be in place before validAccessToken runs, because a refresh is sent to
    // site_ with the refresh token from tokens_.
    setSite(app_.siteConfig(stored->site));
    app_.endpoints.setCurrentSiteHint(stored->site);
    setTokens(stored->tokens);
    setPhase(Phase::CheckingSession);
    // Taken before the first await of the check; if the user signs in or out during the check, the
    // number differs and start-up leaves the new state alone.
    const Generation generation = generation_;

    std::optional<data::ApiError> failure;
    const auto token = co_await validAccessToken();
    if (alive.expired() || !current(generation)) co_return;
    if (!token) {
        // A cancelled request is turned into an ordinary error here, so it takes the same way as a
        // network failure: the cached profile if there is one, SessionError otherwise.
        failure = token.failed() ? token.error() : data::ApiError::of("cancelled");
    } else if (!tokens_) {
        // Signed out between the two steps: nothing is left to check.
        setPhase(Phase::Auth);
        co_return;
    } else {
        auto me = co_await app_.operations.me(site_, tokens_->accessToken);
        if (alive.expired() || !current(generation)) co_return;
        if (me) {
            setProfile(me.value());
            app_.cache.saveProfile(me.value());
        } else {
            failure = me.failed() ? me.error() : data::ApiError::of("cancelled");
        }
    }

    if (!failure) {
        // Cached values go in before the phase changes, so the main page has something to show at
        // once. The poll loops sleep before their first action, which makes refreshAll below the
        // first real fetch.
        primeFromCache();
        setPhase(Phase::Main);
        startPolling();
        app_.detach(refreshAppConfig());
        co_await refreshAll();
    } else if (failure->is(data::ApiError::tokenInvalid)) {
        // The tokens are refused, so the device is not signed off remotely: that request would
        // need a valid token.
        logout(false);
        co_return;
    } else if (auto cached = app_.cache.cachedProfile()) {
        setProfile(std::move(cached));
        // Being offline also shortens the poll periods to 30 seconds at most, so a returning
        // network is noticed sooner than with the usual 300.
        setOffline(true);
        primeFromCache();
        setPhase(Phase::Main);
        startPolling();
        co_await refreshAll();
    } else {
        setPhase(Phase::SessionError);
        co_return;
    }
    if (alive.expired() || !currentInMain(generation)) co_return;

    // Connects only when the setting is stored as true and the tunnel is not up already; a missing
    // setting counts as false.
    if (app_.settings->boolean(autoConnectKey).value_or(false) &&
        vpn_->connectionState() != vpn::Connection::State::Connected) {
        co_await connect();
        if (alive.expired() || !currentInMain(generation)) co_return;
    }
    // Reached with or without the automatic connect, so a tunnel that was already up at start-up
    // gets its watch too.
    ensureTunnelWatch();
}

QCoro::Task<data::ApiResult<std::string>> AppViewModel::validAccessToken() {
    // Ends in one of three ways: a token, an error, or a cancellation passed on as such. With no
    // session at all the answer is the "not_logged_in" error and nothing is sent.
    const std::weak_ptr<bool> alive = alive_;
    if (!tokens_) co_return data::ApiError::of("not_logged_in");
    // The token must outlive the present by more than 60 seconds. At second 1000 one that expires
    // at 1061 is returned as it is, while one that expires at 1060 is refreshed first.
    if (wholeSeconds(app_.clock.now()) + 60 < tokens_->expiresAt)
        co_return std::string(tokens_->accessToken);

    // Near expiry every caller awaits the one refresh: a rotating refresh token must not be
    // sent twice. A sign-out under way raises the generation but still holds the tokens, so the
    // refresh in flight is matched by its token, not by its session.
    if (!tokenRefresh_ || tokenRefresh_->refreshToken != tokens_->refreshToken) {
        // The entry must exist before the refresh is detached: refreshTokensOnce starts running at
        // the call and reads tokenRefresh_->done in its first steps.
        tokenRefresh_.emplace(TokenRefresh{tokens_->refreshToken, {}});
        // The lambda captures nothing and takes all it needs as parameters, which are copied into
        // the coroutine's frame. Captures would live in the temporary lambda object and be gone
        // after the first suspension.
        app_.detach([](AppViewModel* self, data::SiteConfig site, std::string refreshToken,
                       Generation generation) -> QCoro::Task<> {
            co_await self->refreshTokensOnce(std::move(site), std::move(refreshToken), generation);
        }(this, site_, tokens_->refreshToken, generation_));
    }
    // A copy of its own, because refreshTokensOnce empties tokenRefresh_ before it hands out the
    // result; waiting through the member would touch an entry already removed.
    const auto refresh = tokenRefresh_->done;
    const auto result = co_await refresh.wait();
    if (alive.expired()) co_return data::ApiError::of("not_logged_in");
    if (!result) {
        if (result.cancelled()) co_return data::ApiCancelled{};
        co_return data::ApiError(result.error());
    }
    co_return std::string(result.value().accessToken);
}

QCoro::Task<data::ApiResult<data::Tokens>> AppViewModel::refreshTokensOnce(data::SiteConfig site,
                                                                           std::string refreshToken,
                                                                           Generation generation) {
    // Callers must have set tokenRefresh_ first. Every way out sets `done`, since the callers of
    // validAccessToken are suspended on it and would otherwise wait on.
    const std::weak_ptr<bool> alive = alive_;
    auto done = tokenRefresh_->done;
    // The parameter is moved into the request below, and the token is needed once more afterwards
    // to recognize its own entry.
    const std::string sent = refreshToken;
    auto result = co_await app_.operations.refreshTokens(site, std::move(refreshToken));
    if (alive.expired()) {
        // The waiters are released even though the object is gone; `done` is a local copy, so this
        // touches no member.
        done.set(data::ApiError::of("not_logged_in"));
        co_return result;
    }
    if (!result) {
        if (result.failed())
            core::systemLog("[NimbraApp] token refresh failed: " + result.error().code);
    } else if (!current(generation) || !tokens_) {
        // Signed out (or signed in anew) meanwhile: these tokens belong to nobody now.
        result = data::ApiError::of("not_logged_in");
    } else {
        // The new pair goes to memory and to the store together. With a rotating refresh token the
        // old one may no longer be accepted, so the next start needs the new one.
        setTokens(result.value());
        app_.tokenStore.save(result.value(), site_.id);
    }
    // Removes only its own entry: a new session may have put a refresh with another token there
    // meanwhile. It goes before `done` is set, so a caller that resumes and asks again does not
    // find the finished refresh.
    if (tokenRefresh_ && tokenRefresh_->refreshToken == sent) tokenRefresh_.reset();
    done.set(result);
    co_return result;
}

void AppViewModel::primeFromCache() {
    // Fills only what is still empty, so older cached data never replaces something fetched. A
    // subscription gate counts as an answer too: while one is set, the cached subscription stays
    // out.
    if (!subscriptionData_ && !subscriptionGate_) {
        setSubscriptionData(app_.cache.validSubscription());
        if (subscriptionData_) warmFlags(*subscriptionData_);
    }
    // Without a cached list value_or hands back the current one, which is empty here, so the value
    // stays as it was.
    if (balances_.empty()) setBalances(app_.cache.cachedBalances().value_or(balances_));
    if (services_.empty()) setServices(app_.cache.cachedServices().value_or(services_));
    if (purchases_.empty()) setPurchases(app_.cache.cachedPurchases().value_or(purchases_));
}

// ---- sign-in and sign-out ----

QCoro::Task<std::optional<std::string>> AppViewModel::completeOAuth(data::PkceRequest pkce,
                                                                    std::string code) {
    // Returns nothing on success and an error code on failure. "unknown" stands for a cancelled
    // request, an object that has gone and a session replaced while the profile was on its way.
    const std::weak_ptr<bool> alive = alive_;
    // Writes the journal line and picks the code in one place for both requests. Callers convert
    // their result first, so that one function can take failures of either type.
    const auto fail = [this](const data::ApiResult<std::monostate>& failure) {
        std::string line = "auth: code exchange failed — ";
        if (failure.failed()) {
            line += failure.error().code;
            if (const auto note = app_.routeFailures.take()) line += " (" + *note + ")";
            app_.log.write(line);
            return failure.error().code;
        }
        app_.log.write(line + "cancelled");
        return std::string("unknown");
    };

    // The verifier goes along with the code: in PKCE the server checks it against the challenge
    // sent when the sign-in began. Until this succeeds, the state of an earlier session is left
    // untouched.
    auto exchanged =
        co_await app_.operations.exchangeCode(pkce.site, std::move(code), pkce.verifier);
    if (alive.expired()) co_return std::string("unknown");
    if (!exchanged)
        co_return fail(exchanged.failed() ? data::ApiResult<std::monostate>(exchanged.error())
                                          : data::ApiResult<std::monostate>(data::ApiCancelled{}));

    // A new session: replies still on their way for an earlier one are dropped.
    ++generation_;
    // Copied after the increase, so the check further down fails only if yet another sign-in or a
    // sign-out came in between.
    const Generation generation = generation_;
    setSite(pkce.site);
    app_.endpoints.setCurrentSiteHint(site_.id);
    setTokens(exchanged.value());
    // Stored before the profile is requested, under the id of the site that issued the tokens;
    // bootstrap needs that id to rebuild the site.
    app_.tokenStore.save(exchanged.value(), site_.id);

    auto me = co_await app_.operations.me(site_, exchanged.value().accessToken);
    if (alive.expired()) co_return std::string("unknown");
    if (!me)
        co_return fail(me.failed() ? data::ApiResult<std::monostate>(me.error())
                                   : data::ApiResult<std::monostate>(data::ApiCancelled{}));
    if (!current(generation)) co_return std::string("unknown");

    setProfile(me.value());
    app_.cache.saveProfile(me.value());
    setPhase(Phase::Main);
    startPolling();
    app_.detach(refreshAppConfig());
    // The caller gets its answer only after the first full refresh has ended. A failed refresh
    // does not turn the sign-in into a failure.
    co_await refreshAll();
    co_return std::nullopt;
}

void AppViewModel::logout(bool clearRemote) {
    // A second call during a sign-out does nothing, so the generation is not raised again and
    // signOut is not queued twice.
    if (phase_ == Phase::LoggingOut) return;
    core::systemLog(std::string("[NimbraApp] logout(clearRemote: ") + (clearRemote ? "1" : "0") +
                    ")");
    // Without tokens there is nothing to authorize the request with, so it is skipped. Only the
    // remote part depends on the flag; the local sign-out runs either way.
    if (clearRemote && tokens_) {
        // Best effort and never awaited, started now so that it does not depend on the sign-out
        // task or on this object living on; the values are taken before the session is cleared.
        const auto device = app_.identity.id();
        app_.detach([](data::ApiOperations& operations, std::string token, std::string site,
                       std::string device) -> QCoro::Task<> {
            co_await operations.kickDevice(token, site, device, device);
        }(app_.operations, tokens_->accessToken, site_.id, device));
    }
    // Replies of the ending session write nothing from here on.
    ++generation_;
    // Leaving Main also stops the poll loops from starting new actions, even before finishLogout
    // cancels them.
    setPhase(Phase::LoggingOut);
    // The sign-out goes on after this call has returned, on a later turn of the loop.
    QTimer::singleShot(0, this, [this] { signOut(); });
}

QCoro::Task<> AppViewModel::signOut() {
    // The order matters: the tunnel goes down first, then the web session is cleared and the
    // system's VPN profile removed, and the stored account data goes last. The object may be
    // destroyed during any of these waits, hence the test after each.
    const std::weak_ptr<bool> alive = alive_;

    // Whatever runs or holds stops: a connect under way is cancelled, a held block is lifted.
    const auto state = vpn_->connectionState();
    if (state != vpn::Connection::State::Disconnected || vpn_->killSwitchHolding() ||
        vpn_->heldBySubscription()) {
        disconnect();
        // Gives up after about 5 seconds and carries on with the sign-out even if the tunnel has
        // not reported its end, so a stuck connection cannot hold the user in the signing-out
        // phase here.
        co_await waitUntilDisconnected(50);
        if (alive.expired()) co_return;
    }
    if (hooks_.clearWebSession) {
        co_await hooks_.clearWebSession();
        if (alive.expired()) co_return;
    }
    co_await vpn_->removeProfile();
    if (alive.expired()) co_return;
    finishLogout();
}

// Looks before each pause, so a tunnel that is already down costs no delay. It does not report
// whether the state was reached; a caller that depends on it must look again.
QCoro::Task<> AppViewModel::waitUntilDisconnected(int checks) {
    const std::weak_ptr<bool> alive = alive_;
    for (int i = 0; i < checks; ++i) {
        if (vpn_->connectionState() == vpn::Connection::State::Disconnected) co_return;
        co_await core::sleep(app_.clock, stopCheck);
        if (alive.expired()) co_return;
    }
}

void AppViewModel::finishLogout() {
    // A sign-in whose exchange landed while signing out is cleared below: its replies still on
    // their way belong to nobody.
    ++generation_;
    // The loops go first, so that none starts a new action while the data is being cleared.
    stopPolling();
    app_.tokenStore.clear();
    app_.cache.clearUserData();
    app_.settings->remove(data::NotificationLog::storeKey);
    setNotifications({});
    setCabinetNotifications({});
    setCabinetUnread(0);
    // Setting the member only publishes a value; the stored choice needs its own removal, or the
    // next start would read it back.
    app_.settings->remove(selectedServerKey);
    setSelectedServerId(std::nullopt);
    app_.log.clear();
    app_.errors.clear();
    setTokens(std::nullopt);
    setProfile(std::nullopt);
    setSubscriptionData(std::nullopt);
    setSubscriptionGate(std::nullopt);
    setBalances({});
    setServices({});
    setPurchases({});
    publish(products_, {}, &AppViewModel::productsChanged, true);
    publish(personalCoupon_, std::optional<data::PersonalCoupon>(),
            &AppViewModel::personalCouponChanged);
    setDeviceList({});
    setOffline(false);
    setRevalidating(false);
    setAuthStartAtLogin(true);
    // Last on purpose of order: whoever reacts to the Auth phase already finds the tokens, lists
    // and flags of the old session cleared.
    setPhase(Phase::Auth);
}

// Runs after every change of the subscription. It needs a subscription with at least one server
// and a saved selection; an empty server list says nothing about which ids are valid, so the
// selection is then left alone.
void AppViewModel::migrateSelectedServer() {
    if (!subscriptionData_ || subscriptionData_->servers.empty() || !selectedServerId_) return;
    std::set<std::string> offered;
    for (const auto& server : subscriptionData_->servers) offered.insert(server.id);
    auto moved = shared::ServerIdMigration::migrated(*selectedServerId_, offered);
    // No result means there is nothing to move, and the saved selection stays even if it is not
    // among the offered servers.
    if (!moved) return;
    app_.log.write("servers: saved WireGuard selection moved to the id without UUID");
    // Stored before it is published, because the next line moves the string away.
    app_.settings->setString(selectedServerKey, *moved);
    setSelectedServerId(std::move(moved));
}

// ---- refreshes and loads ----

template <class T, class Fetch, class Save, class Load>
QCoro::Task<> AppViewModel::loadCachedList(Fetch fetch, std::vector<T> AppViewModel::*member,
                                           void (AppViewModel::*setter)(std::vector<T>), Save save,
                                           Load load) {
    // The common course of the balance, service and purchase loads: get a token, fetch, then save
    // and show the list. The session is checked after each await, so a late reply reaches neither
    // the cache nor the page of the next user.
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;
    const auto token = co_await validAccessToken();
    if (alive.expired() || !token || !currentInMain(generation)) co_return;
    auto result = co_await fetch(token.value(), site_.id);
    if (alive.expired() || !currentInMain(generation)) co_return;
    if (result) {
        // Saved first, since the setter takes the list by move and leaves nothing to save.
        save(result.value());
        (this->*setter)(std::move(result).value());
    } else if ((this->*member).empty()) {
        // The cache is a fallback for an empty list only. After a failed refresh a list already
        // shown stays, as it may be newer than the stored one.
        if (auto cached = load()) (this->*setter)(std::move(*cached));
    }
}

// The lambdas are passed by value and so live in the coroutine's frame for as long as the load
// runs, which makes it fine to return the task from here without awaiting it.
QCoro::Task<> AppViewModel::refreshBalance() {
    return loadCachedList<data::Balance>(
        [this](std::string token, std::string site) {
            return app_.operations.balance(std::move(token), std::move(site));
        },
        &AppViewModel::balances_, &AppViewModel::setBalances,
        [this](const auto& list) { app_.cache.saveBalances(list); },
        [this] { return app_.cache.cachedBalances(); });
}

QCoro::Task<> AppViewModel::refreshServices() {
    return loadCachedList<data::Service>(
        [this](std::string token, std::string site) {
            return app_.operations.services(std::move(token), std::move(site));
        },
        &AppViewModel::services_, &AppViewModel::setServices,
        [this](const auto& list) { app_.cache.saveServices(list); },
        [this] { return app_.cache.cachedServices(); });
}

QCoro::Task<> AppViewModel::loadPurchases() {
    return loadCachedList<data::Purchase>(
        [this](std::string token, std::string site) {
            return app_.operations.purchases(std::move(token), std::move(site));
        },
        &AppViewModel::purchases_, &AppViewModel::setPurchases,
        [this](const auto& list) { app_.cache.savePurchases(list); },
        [this] { return app_.cache.cachedPurchases(); });
}

// On any failure the present profile simply stays, with no message and no look into the cache;
// bootstrap is the place that falls back to the cached profile.
QCoro::Task<> AppViewModel::refreshProfile() {
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;
    const auto token = co_await validAccessToken();
    if (alive.expired() || !token || !currentInMain(generation)) co_return;
    auto me = co_await app_.operations.me(site_, token.value());
    if (alive.expired() || !me || !currentInMain(generation)) co_return;
    app_.cache.saveProfile(me.value());
    setProfile(std::move(me).value());
}

// ---- poll loops and refreshes ----

namespace {

// Longer than a day is a server's mistake, not a wish to stop polling.
constexpr std::int64_t longestPollSeconds = 86400;

}  // namespace

std::int64_t AppViewModel::configuredPollSeconds(std::string_view key,
                                                 std::int64_t defaultSec) const {
    // A missing configuration, polling section or key each lead to the default. Large values are
    // cut, so 100000 becomes 86400, while zero and negative ones pass through unchanged:
    // pollSchedule reads them as "switched off".
    const auto config = app_.endpoints.config(app_.endpoints.currentSiteHint());
    if (!config || !config->polling) return defaultSec;
    const auto found = config->polling->find(std::string(key));
    if (found == config->polling->end()) return defaultSec;
    return std::min(found->second, longestPollSeconds);
}

// Shortens the period for a trial that nears its traffic limit. With a limit of 1000 and a base of
// 300, 499 used is 49 percent and keeps 300, 500 gives 120 and 750 gives 60. A base that is
// already shorter, say 45, is never lengthened.
std::int64_t AppViewModel::trafficAwarePollSeconds(std::int64_t base) const {
    if (base <= 0) return base;
    if (!subscriptionData_ || !subscriptionData_->plan) return base;
    const auto& plan = *subscriptionData_->plan;
    if (plan.isTrial != true || !plan.trafficLimitMb || *plan.trafficLimitMb <= 0) return base;
    const std::int64_t limit = *plan.trafficLimitMb;
    // Missing usage counts as none and a negative figure is raised to zero, so the share below
    // lies between 0 and 99.
    const std::int64_t used = std::max<std::int64_t>(plan.trafficUsedMb.value_or(0), 0);
    if (used >= limit) return base;  // used up: no hurry any more
    // Below the limit, so the share is under 100; widened so that the product cannot overflow.
    __extension__ typedef __int128 Wide;  // the ci preset builds with -Wpedantic
    const auto percent = static_cast<std::int64_t>(static_cast<Wide>(used) * 100 / limit);
    if (percent >= 75) return std::min<std::int64_t>(base, 60);
    if (percent >= 50) return std::min<std::int64_t>(base, 120);
    return base;
}

AppViewModel::PollSchedule AppViewModel::pollSchedule(std::string_view key,
                                                      std::int64_t defaultSec) const {
    // Returns both numbers because they answer different questions: `configured` decides whether
    // the action runs, `period` how long the loop sleeps. A configured 0 gives {0, 60}: nothing is
    // fetched, but the loop wakes each minute and notices when polling is switched on again.
    const std::int64_t configured = configuredPollSeconds(key, defaultSec);
    std::int64_t period = configured >= 1 ? configured : 60;
    if (configured >= 1 && key == "subscription") period = trafficAwarePollSeconds(configured);
    // Applied last, so it caps the other rules as well: 300 becomes 30 while offline, and a period
    // of 20 stays 20.
    if (offline_) period = std::min<std::int64_t>(period, 30);
    return {configured, period};
}

void AppViewModel::startPolling() {
    // Ends earlier loops first, so calling this again, as a new sign-in does, never leaves two
    // loops for one key.
    stopPolling();
    const auto start = [this](std::string key, std::int64_t defaultSec,
                              std::function<QCoro::Task<>()> action) {
        // One copy of the token stays in pollTasks_ for stopPolling and the other goes to the
        // loop.
        core::CancelToken token;
        pollTasks_.push_back(token);
        // Its action may still be using the services when the loop is stopped.
        app_.detach(pollLoop(std::move(key), defaultSec, token, std::move(action)));
    };
    // The notices are rebuilt after the subscription has been refreshed, so they are made from the
    // new data. The cabinet's notices have no loop of their own and are polled in this one.
    start("subscription", 300, [this]() -> QCoro::Task<> {
        const std::weak_ptr<bool> alive = alive_;
        co_await refreshSubscription();
        if (alive.expired()) co_return;
        rebuildNotifications();
        co_await pollCabinetNotifications();
    });
    start("balance", 300, [this] { return refreshBalance(); });
    start("app_config", 3600, [this] { return refreshAppConfig(); });
}

void AppViewModel::stopPolling() {
    // Only asks the loops to end: an action under way is not interrupted and finishes by itself,
    // which is why the session checks inside the loads are still needed.
    for (auto& task : pollTasks_) task.cancel();
    pollTasks_.clear();
}

QCoro::Task<> AppViewModel::pollLoop(std::string key, std::int64_t defaultSec,
                                     core::CancelToken cancel,
                                     std::function<QCoro::Task<>()> action) {
    const std::weak_ptr<bool> alive = alive_;
    // Bound once, ahead of the first wait, to the clock owned by the services and not by this
    // object.
    core::Clock& clock = app_.clock;
    while (!cancel.isCancelled()) {
        // Worked out anew for each round, so a new configuration, a changed traffic share or going
        // offline takes effect with the next sleep; one already running is not shortened.
        const auto schedule = pollSchedule(key, defaultSec);
        co_await core::sleep(clock, std::chrono::seconds(schedule.period), cancel);
        if (cancel.isCancelled() || alive.expired()) co_return;
        // When the condition fails the round is skipped but the loop lives on. The next sleep
        // starts after the action has ended, so a slow action shifts the following rounds and
        // never overlaps with itself.
        if (schedule.configured > 0 && phase_ == Phase::Main && tokens_) {
            co_await action();
            if (alive.expired()) co_return;
        }
    }
}

void AppViewModel::onForeground() {
    if (phase_ != Phase::Main || !tokens_) return;
    // The watch stopped with the background comes back with the window whenever the tunnel is
    // up; only the refresh waits for its minute.
    ensureTunnelWatch();
    const auto now = app_.clock.now();
    // The first time never waits (and the earliest time point must not take part in a
    // subtraction: it would overflow).
    const bool first = lastForegroundRefresh_ == core::Clock::TimePoint::min();
    // Offline, the minute is ignored and each return tries again. Otherwise 59 seconds after the
    // last refresh is too early and 60 is enough.
    if (!offline_ && !first && now - lastForegroundRefresh_ < std::chrono::seconds(60)) return;
    // Noted at the start and not at the end, so coming back twice in quick succession does not
    // launch a second refresh beside the first while online.
    lastForegroundRefresh_ = now;
    app_.detach(foregroundRefresh());
}

QCoro::Task<> AppViewModel::foregroundRefresh() {
    const std::weak_ptr<bool> alive = alive_;
    // Raised around both requests, which run one after the other. The loads handle their own
    // failures, so the flag falls again after an unsuccessful refresh too.
    setRevalidating(true);
    co_await refreshSubscription();
    if (alive.expired()) co_return;
    co_await refreshBalance();
    if (alive.expired()) co_return;
    rebuildNotifications();
    setRevalidating(false);
}

QCoro::Task<> AppViewModel::refreshAll() {
    const std::weak_ptr<bool> alive = alive_;
    co_await refreshSubscription();
    if (alive.expired()) co_return;
    // Both loads start at their call and run side by side; the awaits below only collect them. If
    // the access token is near its expiry, they share the one refresh in validAccessToken.
    auto balance = refreshBalance();
    auto services = refreshServices();
    co_await balance;
    co_await services;
    if (alive.expired()) co_return;
    rebuildNotifications();
    co_await pollCabinetNotifications();
}

void AppViewModel::startRefreshAllInteractive() {
    app_.detach(refreshAllInteractive());
}

QCoro::Task<> AppViewModel::refreshAllInteractive() {
    // A second request while one is running is dropped, not queued.
    if (refreshing_) co_return;
    const std::weak_ptr<bool> alive = alive_;
    setRefreshing(true);
    // The counters are compared and not reset, so other users of them are not disturbed. With 4
    // error messages before and 5 after, the closing success message is left out.
    const auto successesBefore = subscriptionSuccesses_;
    const auto errorsBefore = errorToasts_;
    // Profile and configuration are already under way while refreshAll runs; purchases and devices
    // start once it has ended.
    auto profile = refreshProfile();
    auto config = refreshAppConfig();
    co_await refreshAll();
    if (alive.expired()) co_return;
    auto purchases = loadPurchases();
    auto devices = loadDevices();
    co_await profile;
    co_await config;
    co_await purchases;
    co_await devices;
    if (alive.expired()) co_return;
    setRefreshing(false);
    // Success only when the subscription came through and nothing went wrong on the way that
    // the user was already told about.
    if (!offline_ && subscriptionSuccesses_ != successesBefore && errorToasts_ == errorsBefore)
        showToast(ToastMessage::Kind::Success,
                  QString::fromStdString(data::localization()->string("toast_refreshed")));
}

QCoro::Task<> AppViewModel::refreshAppConfig() {
    const std::weak_ptr<bool> alive = alive_;
    // Only the session is compared, not the phase, so the configuration is also accepted outside
    // the main page as long as the same session holds.
    const Generation generation = generation_;
    const auto token = co_await validAccessToken();
    if (alive.expired() || !token || !current(generation)) co_return;
    // The reply belongs to the site it was asked for; one for a site the user has left is
    // dropped.
    const std::string siteId = site_.id;
    auto reply = co_await app_.operations.appConfig(token.value(), siteId);
    if (alive.expired() || !reply || !current(generation) || site_.id != siteId) co_return;
    const auto& config = reply.value().config;
    // The endpoints and tunnels are taken over before the content and the update gate, so the gate
    // is evaluated with the new content in place. The language packs come last, as that is the
    // only step awaited.
    app_.endpoints.apply(siteId, config);
    // A reply without service tunnels leaves the saved ones as they are.
    if (config.serviceTunnels) app_.tunnels.save(config.serviceTunnels->data);
    if (hooks_.replaceRemoteContent) hooks_.replaceRemoteContent(reply.value().content);
    if (hooks_.evaluateUpdateGate) hooks_.evaluateUpdateGate();
    if (hooks_.refreshLanguagePacks) co_await hooks_.refreshLanguagePacks();
}

void AppViewModel::notify(UserNotification notification) {
    app_.postNotification(std::move(notification));
}

QCoro::Task<> AppViewModel::notifyAndWait(UserNotification notification) {
    // Without a notification service there is nothing to wait for, and the caller goes on at once.
    if (!app_.notifications) co_return;
    const auto to = app_.notifications;
    co_await to->post(std::move(notification));
}

// ---- derived values ----

AccountData AppViewModel::accountData() const {
    // A copy of the account's state, made afresh for each derived value, so AccountTexts works on
    // one consistent set without access to this object. The values go in by position: their order
    // must match the fields of AccountData.
    return AccountData{subscriptionData_, subscriptionGate_, balances_, services_,
                       purchases_,        products_,         site_.id};
}

std::vector<data::ServerEntry> AppViewModel::selectableServers() const {
    return AccountTexts::selectableServers(accountData());
}

std::vector<vpn::TunnelServer> AppViewModel::tunnelServers() const {
    return AccountTexts::tunnelServers(accountData());
}

std::optional<std::string> AppViewModel::accountCurrency() const {
    return AccountTexts::accountCurrency(accountData());
}

std::string AppViewModel::catalogCurrency() const {
    return AccountTexts::catalogCurrency(accountData());
}

std::vector<data::Balance> AppViewModel::shownBalances() const {
    return AccountTexts::shownBalances(accountData());
}

std::string AppViewModel::zeroBalanceCurrency() const {
    return AccountTexts::zeroBalanceCurrency(accountData());
}

bool AppViewModel::trafficExhausted() const {
    return AccountTexts::trafficExhausted(accountData());
}

std::optional<data::Service> AppViewModel::activeService() const {
    return AccountTexts::activeService(accountData());
}

bool AppViewModel::isTrialPlan() const {
    return AccountTexts::isTrialPlan(accountData());
}

std::string AppViewModel::footerPlanLabel() const {
    // The localization is fetched at each call, here and in the texts below, so a language change
    // shows at the next read.
    return AccountTexts::footerPlanLabel(accountData(), *data::localization());
}

std::string AppViewModel::footerPlanValue() const {
    return AccountTexts::footerPlanValue(accountData(), *data::localization());
}

std::optional<std::string> AppViewModel::footerPlanA11y() const {
    return AccountTexts::footerPlanA11y(accountData(), *data::localization());
}

std::string AppViewModel::trafficGateTitle() const {
    return AccountTexts::trafficGateTitle(accountData(), *data::localization());
}

std::string AppViewModel::trafficGateText() const {
    return AccountTexts::trafficGateText(accountData(), *data::localization());
}

std::string AppViewModel::footerDevicesValue() const {
    return AccountTexts::footerDevicesValue(accountData(), *data::localization());
}

bool AppViewModel::devicesOverLimit() const {
    return AccountTexts::devicesOverLimit(accountData());
}

bool AppViewModel::selectedServerIsHysteria() const {
    // Takes the two members directly, since the selected server is not part of AccountData.
    return AccountTexts::selectedServerIsHysteria(subscriptionData_, selectedServerId_);
}

std::string AppViewModel::selectedServerHopPorts() const {
    return AccountTexts::selectedServerHopPorts(subscriptionData_, selectedServerId_);
}

QString AppViewModel::payTitle(double amount, const QString& currency,
                               const QVariant& creditApplied) const {
    std::optional<double> credit;
    if (creditApplied.isValid() && !creditApplied.isNull()) credit = creditApplied.toDouble();
    return QString::fromStdString(
        AccountTexts::payTitle(amount, currency.toStdString(), credit, *data::localization()));
}

// ---- Qt-facing forms ----

QVariantMap AppViewModel::profileValue() const {
    // Like the other forms below, this is built anew from the member at each read, so the result
    // is a copy, and changing it does not change the state.
    return mapValue(profile_);
}

QVariantMap AppViewModel::subscriptionValue() const {
    return mapValue(subscriptionData_);
}

QString AppViewModel::subscriptionGateText() const {
    return text(subscriptionGate_);
}

QVariantList AppViewModel::balancesValue() const {
    return listValue(balances_);
}

QVariantList AppViewModel::servicesValue() const {
    return listValue(services_);
}

QVariantList AppViewModel::purchasesValue() const {
    return listValue(purchases_);
}

QVariantList AppViewModel::productsValue() const {
    return listValue(products_);
}

QVariantMap AppViewModel::personalCouponValue() const {
    return mapValue(personalCoupon_);
}

QVariantList AppViewModel::deviceListValue() const {
    return listValue(deviceList_);
}

QVariantList AppViewModel::notificationsValue() const {
    return listValue(notifications_);
}

QVariantList AppViewModel::cabinetNotificationsValue() const {
    return listValue(cabinetNotifications_);
}

QVariantMap AppViewModel::splitTunnelValue() const {
    // Always converted, as the split-tunnel rules are not optional and have a stored form of their
    // own.
    return toVariant(splitTunnel_.encode()).toMap();
}

QStringList AppViewModel::competingVpnValue() const {
    return textList(competingVpn_);
}

QStringList AppViewModel::competingVpnMutedValue() const {
    return textList(competingVpnMuted_);
}

QString AppViewModel::selectedServerIdText() const {
    return text(selectedServerId_);
}

QString AppViewModel::externalIPText() const {
    return text(externalIP_);
}

QVariant AppViewModel::toastValue() const {
    // No message gives an invalid QVariant, so a reader can test the value itself before it asks
    // for kind or text.
    return toast_ ? QVariant::fromValue(*toast_) : QVariant();
}

QVariantList AppViewModel::selectableServersValue() const {
    // Derived from the whole account at each read and then converted, so a caller that needs the
    // list several times does better to keep the result.
    return listValue(selectableServers());
}

QString AppViewModel::accountCurrencyText() const {
    return text(accountCurrency());
}

QString AppViewModel::catalogCurrencyText() const {
    return QString::fromStdString(catalogCurrency());
}

QVariantList AppViewModel::shownBalancesValue() const {
    return listValue(shownBalances());
}

QString AppViewModel::zeroBalanceCurrencyText() const {
    return QString::fromStdString(zeroBalanceCurrency());
}

QVariantMap AppViewModel::activeServiceValue() const {
    return mapValue(activeService());
}

QString AppViewModel::footerPlanLabelText() const {
    return QString::fromStdString(footerPlanLabel());
}

QString AppViewModel::footerPlanValueText() const {
    return QString::fromStdString(footerPlanValue());
}

QString AppViewModel::footerPlanA11yText() const {
    return text(footerPlanA11y());
}

QString AppViewModel::trafficGateTitleText() const {
    return QString::fromStdString(trafficGateTitle());
}

QString AppViewModel::trafficGateTextText() const {
    return QString::fromStdString(trafficGateText());
}

QString AppViewModel::footerDevicesValueText() const {
    return QString::fromStdString(footerDevicesValue());
}

QString AppViewModel::selectedServerHopPortsText() const {
    return QString::fromStdString(selectedServerHopPorts());
}

}  // namespace nimbra::app
