#include "App/State/SessionController.hpp"

#include <QTimer>

#include "App/AppServices.hpp"
#include "App/Core/Blocking.hpp"
#include "App/Core/SystemLog.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/State/Texts.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::app {

using namespace std::chrono_literals;
using Phase = RootState::Phase;

SessionController::SessionController(Services services, Hooks hooks, QObject* parent)
    : QObject(parent),
      app_(services.app),
      vpn_(services.vpn),
      root_(services.root),
      session_(services.session),
      account_(services.account),
      refresh_(services.refresh),
      notices_(services.notices),
      health_(services.health),
      connection_(services.connection),
      texts_(services.texts),
      hooks_(std::move(hooks)) {}

SessionController::~SessionController() {
    *alive_ = false;
}

void SessionController::startBootstrap() {
    app_.detach(bootstrap());
}

QCoro::Task<> SessionController::bootstrap() {
    const std::weak_ptr<bool> alive = alive_;
    app_.log.write("launch: checking session (version " + data::Constants::appVersion() + ")");
    // Neither is awaited: both run on beside start-up and may end after it.
    app_.detach(app_.probes.resetToPrimaryIfAlive());
    app_.detach(app_.catalogFetch.refresh(false));

    const auto stored = app_.tokenStore.load();
    if (!stored) {
        root_.setPhase(Phase::Auth);
        co_return;
    }
    session_.setSite(app_.siteConfig(stored->site));
    app_.endpoints.setCurrentSiteHint(stored->site);
    session_.setTokens(stored->tokens);
    root_.setPhase(Phase::CheckingSession);
    const auto generation = session_.generation();

    std::optional<data::ApiError> failure;
    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !session_.current(generation)) co_return;
    if (!token) {
        failure = token.failed() ? token.error() : data::ApiError::of("cancelled");
    } else if (!session_.tokens()) {
        // Signed out between the two steps: nothing is left to check.
        root_.setPhase(Phase::Auth);
        co_return;
    } else {
        // The cache's key is read right after this answer: the keyring is asked meanwhile.
        auto sealKeyLookup = core::runBlocking(
            [&secrets = app_.secrets] { return data::DataCache::findSealKey(secrets); });
        auto me = co_await app_.operations.me(session_.site(), session_.tokens()->accessToken);
        // Awaited before anything else: the look-up holds the secret store, not this object.
        auto sealKey = co_await sealKeyLookup;
        if (alive.expired() || !session_.current(generation)) co_return;
        app_.cache.adoptSealKey(std::move(sealKey));
        if (me) {
            account_.setProfile(me.value());
            app_.cache.saveProfile(me.value());
        } else {
            failure = me.failed() ? me.error() : data::ApiError::of("cancelled");
        }
    }

    if (!failure) {
        account_.primeFromCache();
        root_.setPhase(Phase::Main);
        refresh_.startPolling();
        app_.detach(refresh_.refreshAppConfig());
        co_await refresh_.refreshAll();
    } else if (failure->is(data::ApiError::tokenInvalid)) {
        logout(false);
        co_return;
    } else if (auto cached = app_.cache.cachedProfile()) {
        account_.setProfile(std::move(cached));
        account_.setOffline(true);
        account_.primeFromCache();
        root_.setPhase(Phase::Main);
        refresh_.startPolling();
        co_await refresh_.refreshAll();
    } else {
        root_.setPhase(Phase::SessionError);
        co_return;
    }
    if (alive.expired() || !session_.currentInMain(generation)) co_return;

    if (app_.appSettings.autoConnect() &&
        vpn_.connectionState() != vpn::Connection::State::Connected) {
        co_await connection_.connect();
        if (alive.expired() || !session_.currentInMain(generation)) co_return;
    }
    health_.ensureTunnelWatch();
}

QCoro::Task<std::optional<std::string>> SessionController::completeOAuth(data::PkceRequest pkce,
                                                                         std::string code) {
    const std::weak_ptr<bool> alive = alive_;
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

    auto exchanged =
        co_await app_.operations.exchangeCode(pkce.site, std::move(code), pkce.verifier);
    if (alive.expired()) co_return std::string("unknown");
    if (!exchanged)
        co_return fail(exchanged.failed() ? data::ApiResult<std::monostate>(exchanged.error())
                                          : data::ApiResult<std::monostate>(data::ApiCancelled{}));

    // A new session: replies still on their way for an earlier one are dropped.
    session_.nextGeneration();
    const auto generation = session_.generation();
    session_.setSite(pkce.site);
    app_.endpoints.setCurrentSiteHint(session_.site().id);
    session_.setTokens(exchanged.value());
    if (!session_.storeTokens())
        app_.log.write("auth: no keyring available — the session ends when the application quits");

    auto me = co_await app_.operations.me(session_.site(), exchanged.value().accessToken);
    if (alive.expired()) co_return std::string("unknown");
    if (!me)
        co_return fail(me.failed() ? data::ApiResult<std::monostate>(me.error())
                                   : data::ApiResult<std::monostate>(data::ApiCancelled{}));
    if (!session_.current(generation)) co_return std::string("unknown");

    account_.setProfile(me.value());
    app_.cache.saveProfile(me.value());
    root_.setPhase(Phase::Main);
    if (session_.keptInMemoryOnly())
        root_.showToast(ToastMessage::Kind::Warning, qText(texts_, "toast_no_keyring"));
    refresh_.startPolling();
    app_.detach(refresh_.refreshAppConfig());
    co_await refresh_.refreshAll();
    co_return std::nullopt;
}

void SessionController::logout(bool clearRemote) {
    if (root_.phase() == Phase::LoggingOut) return;
    core::systemLog(std::string("[NimbraApp] logout(clearRemote: ") + (clearRemote ? "1" : "0") +
                    ")");
    if (clearRemote && session_.tokens()) {
        // Best effort and never awaited, started now so that it does not depend on the sign-out
        // task or on this object living on; the values are taken before the session is cleared.
        const auto device = app_.identity.id();
        app_.detach([](data::ApiOperations& operations, std::string token, std::string site,
                       std::string device) -> QCoro::Task<> {
            co_await operations.kickDevice(token, site, device, device);
        }(app_.operations, session_.tokens()->accessToken, session_.site().id, device));
    }
    // Replies of the ending session write nothing from here on.
    session_.nextGeneration();
    root_.setPhase(Phase::LoggingOut);
    // The sign-out goes on after this call has returned, on a later turn of the loop.
    QTimer::singleShot(0, this, [this] { signOut(); });
}

QCoro::Task<> SessionController::signOut() {
    const std::weak_ptr<bool> alive = alive_;

    // Whatever runs or holds stops: a connect under way is cancelled, a held block is lifted.
    if (vpn_.connectionState() != vpn::Connection::State::Disconnected ||
        vpn_.killSwitchHolding() || vpn_.heldBySubscription()) {
        connection_.disconnect();
        co_await vpn_.waitUntil(
            [vpn = &vpn_] {
                return vpn->connectionState() == vpn::Connection::State::Disconnected;
            },
            5s);
        if (alive.expired()) co_return;
    }
    if (hooks_.clearWebSession) {
        co_await hooks_.clearWebSession();
        if (alive.expired()) co_return;
    }
    co_await vpn_.removeProfile();
    if (alive.expired()) co_return;
    finishLogout();
}

void SessionController::finishLogout() {
    // A sign-in whose exchange landed while signing out is cleared below: its replies still on
    // their way belong to nobody.
    session_.nextGeneration();
    refresh_.stopPolling();
    app_.tokenStore.clear();
    app_.cache.clearUserData();
    notices_.clear();
    app_.log.clear();
    app_.errors.clear();
    session_.setTokens(std::nullopt);
    account_.clear();
    refresh_.setRevalidating(false);
    session_.setAuthStartAtLogin(true);
    root_.setPhase(Phase::Auth);
}

}  // namespace nimbra::app
