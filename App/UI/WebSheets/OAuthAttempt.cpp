/*
 * Carries one sign-in attempt from start() to its single closing signal. run() waits for the pages
 * to be prepared, then publishes the start address; handleRedirect() or cancel() ends the attempt,
 * and finished_ makes whichever comes second do nothing.
 */
#include "App/UI/WebSheets/OAuthAttempt.hpp"

#include "App/Core/SystemLog.hpp"
#include "App/UI/WebSheets/WebNavigation.hpp"

namespace nimbra::web {

OAuthAttempt::OAuthAttempt(data::PkceRequest pkce, QString email, std::optional<QUrl> startOverride,
                           Services services, QObject* parent)
    : QObject(parent),
      pkce_(std::move(pkce)),
      email_(std::move(email)),
      startOverride_(std::move(startOverride)),
      services_(std::move(services)) {}

OAuthAttempt::~OAuthAttempt() {
    *alive_ = false;
}

QString OAuthAttempt::domain() const {
    return QString::fromStdString(pkce_.site.paymenterBase).remove(QStringLiteral("https://"));
}

QString OAuthAttempt::redirectUri() const {
    return QString::fromStdString(pkce_.site.oauthRedirectURI);
}

QString OAuthAttempt::dashboardPrefix() const {
    return QString::fromStdString(pkce_.site.paymenterBase) + QStringLiteral("/dashboard");
}

void OAuthAttempt::start() {
    if (started_) return;
    started_ = true;
    task_.emplace(run());
}

QCoro::Task<> OAuthAttempt::run() {
    const std::shared_ptr<bool> alive = alive_;
    // Held in this frame: the attempt may be gone when the preparation returns.
    const auto prepare = services_.preparePages;
    const std::string site = pkce_.site.id;
    if (prepare) co_await prepare(site);
    // The flag goes first: finished_ is a member and may be read only while the object lives. An
    // attempt cancelled during preparation publishes no address.
    if (!*alive || finished_) co_return;
    if (startOverride_) {
        startUrl_ = *startOverride_;
    } else {
        // The host is asked for after preparation, so the answer is current; without the hook the
        // configured base serves.
        const std::string base = services_.paymenterBase ? services_.paymenterBase(pkce_.site.id)
                                                         : pkce_.site.paymenterBase;
        startUrl_ = QUrl(QString::fromStdString(data::authorizeURL(
            pkce_, base, email_.isEmpty() ? std::nullopt : std::optional(email_.toStdString()))));
    }
    emit startUrlChanged();
}

void OAuthAttempt::handleRedirect(const QUrl& url) {
    if (finished_) return;
    const RedirectOutcome outcome = checkRedirect(url, QString::fromStdString(pkce_.state));
    core::systemLog(outcome.logLine.toStdString());
    // Set before emitting, so a slot that calls cancel() in response cannot cause a second ending.
    finished_ = true;
    if (outcome.code) {
        emit codeReceived(*outcome.code);
    } else {
        emit cancelled();
    }
}

void OAuthAttempt::cancel() {
    if (finished_) return;
    finished_ = true;
    emit cancelled();
}

}  // namespace nimbra::web
