/*
 * Holds the site, the tokens and the session generation, and hands out access tokens that are not
 * about to expire. validAccessToken() returns the held token or joins a shared refresh, which
 * refreshTokensOnce() runs detached and whose result reaches the waiters through tokenRefresh_.
 * New tokens are kept and stored only if the session that asked for them is still the current one.
 */
#include "App/State/Session.hpp"

#include "App/AppServices.hpp"
#include "App/Core/SystemLog.hpp"

namespace nimbra::app {

namespace {

std::int64_t sessionSeconds(core::Clock::TimePoint when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

}  // namespace

Session::Session(AppServices& services, const RootState& root, QObject* parent)
    : QObject(parent), app_(services), root_(root), site_(services.siteConfig("eu")) {}

Session::~Session() {
    *alive_ = false;
}

void Session::setSite(data::SiteConfig site) {
    site_ = std::move(site);
    emit siteChanged();
    app_.catalog.rememberSnapshot(site_.id);
}

void Session::setTokens(std::optional<data::Tokens> value) {
    tokens_ = std::move(value);
    emit tokensChanged();
    // Without tokens nothing is held in memory, so the flag falls too.
    if (!tokens_) setKeptInMemoryOnly(false);
}

bool Session::storeTokens() {
    if (!tokens_) return false;
    const bool stored = app_.tokenStore.save(*tokens_, site_.id);
    setKeptInMemoryOnly(!stored);
    return stored;
}

void Session::setKeptInMemoryOnly(bool value) {
    if (keptInMemoryOnly_ == value) return;
    keptInMemoryOnly_ = value;
    emit keptInMemoryOnlyChanged();
}

void Session::setAuthStartAtLogin(bool value) {
    authStartAtLogin_ = value;
    emit authStartAtLoginChanged();
}

bool Session::currentInMain(Generation generation) const {
    return generation == generation_ && root_.phase() == RootState::Phase::Main;
}

QCoro::Task<data::ApiResult<std::string>> Session::validAccessToken() {
    const std::weak_ptr<bool> alive = alive_;
    if (!tokens_) co_return data::ApiError::of("not_logged_in");
    // A token needs more than 60 seconds left: at 1000, one expiring at 1061 is returned and one
    // expiring at 1060 is refreshed.
    if (sessionSeconds(app_.clock.now()) + 60 < tokens_->expiresAt)
        co_return std::string(tokens_->accessToken);

    // Near expiry every caller awaits the one refresh: a rotating refresh token must not be
    // sent twice. A sign-out under way raises the generation but still holds the tokens, so the
    // refresh in flight is matched by its token, not by its session.
    if (!tokenRefresh_ || tokenRefresh_->refreshToken != tokens_->refreshToken) {
        // Set before the refresh starts, since refreshTokensOnce() takes `done` from it.
        tokenRefresh_.emplace(TokenRefresh{tokens_->refreshToken, {}});
        app_.detach([](Session* self, data::SiteConfig site, std::string refreshToken,
                       Generation generation) -> QCoro::Task<> {
            co_await self->refreshTokensOnce(std::move(site), std::move(refreshToken), generation);
        }(this, site_, tokens_->refreshToken, generation_));
    }
    const auto refresh = tokenRefresh_->done;
    const auto result = co_await refresh.wait();
    if (alive.expired()) co_return data::ApiError::of("not_logged_in");
    if (!result) {
        if (result.cancelled()) co_return data::ApiCancelled{};
        co_return data::ApiError(result.error());
    }
    co_return std::string(result.value().accessToken);
}

QCoro::Task<data::ApiResult<data::Tokens>> Session::refreshTokensOnce(data::SiteConfig site,
                                                                      std::string refreshToken,
                                                                      Generation generation) {
    const std::weak_ptr<bool> alive = alive_;
    // A copy, because tokenRefresh_ may be replaced during the request while earlier waiters still
    // wait on this one.
    auto done = tokenRefresh_->done;
    // Kept for the comparison at the end, as the argument is moved into the request.
    const std::string sent = refreshToken;
    auto result = co_await app_.operations.refreshTokens(site, std::move(refreshToken));
    // `done` is set on this path too, or the waiters would never resume.
    if (alive.expired()) {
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
        setTokens(result.value());
        storeTokens();
    }
    // Cleared before the waiters resume, so that one asking again starts a new refresh instead of
    // joining the finished one. A refresh for a different token that took the slot meanwhile is
    // left alone.
    if (tokenRefresh_ && tokenRefresh_->refreshToken == sent) tokenRefresh_.reset();
    done.set(result);
    co_return result;
}

}  // namespace nimbra::app
