/*
 * Takes a user from the landing step to a signed-in session by way of a web sheet. signIn checks
 * the address, resolves the site that owns it and presents an OAuth attempt; the code which that
 * attempt returns goes to the session controller for the exchange. Registration joins the same
 * path at present(), with a start page made from the chosen country. Lookups and page preparation
 * take a copy of cancel_ when they start, and test a weak pointer to alive_ after a wait before
 * they touch members. busy_, verifying_ and request_ together keep a second sign-in from starting.
 */
#include "App/UI/AuthViewModel.hpp"

#include <algorithm>

#include <QUrl>
#include <QUuid>

#include "App/AppServices.hpp"
#include "App/Core/Completion.hpp"
#include "App/Data/Countries/SiteCountries.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/SiteCatalogRules.hpp"
#include "App/State/Session.hpp"
#include "App/State/SessionController.hpp"
#include "App/UI/AuthCountryPicker.hpp"
#include "App/UI/AuthRules.hpp"
#include "App/UI/WebSheets/OAuthAttempt.hpp"
#include "Shared/Base/Text.hpp"

namespace nimbra::app {

namespace {

// Both arguments are taken by value and so live in the coroutine's frame: the caller may stop
// waiting and return while this still carries the work to its end.
QCoro::Task<> settleAuthWork(QCoro::Task<> work, core::Completion<bool> done) {
    co_await std::move(work);
    done.set(true);
}

// Waits for `work` until it ends or `cancel` fires; the work itself runs on to its end either
// way. True when it ended and nothing was cancelled.
QCoro::Task<bool> authWorkFinished(AppServices& app, QCoro::Task<> work, core::CancelToken cancel) {
    // Two ends race for one completion: the work sets true, cancellation sets false. The work is
    // detached rather than awaited, so a cancelled caller need not wait for it.
    core::Completion<bool> done;
    app.detach(settleAuthWork(std::move(work), done));
    const auto registration = cancel.onCancel([done]() mutable { done.set(false); });
    const bool finished = co_await done.wait();
    // Work that ended just before the token fired still counts as cancelled, so a caller needs to
    // test nothing but this result.
    co_return finished && !cancel.isCancelled();
}

// The header names the site's host, as every web sheet's does; a base without one shows as it is.
std::string authSheetHost(const std::string& base) {
    // Only the host is kept, without scheme, port or path.
    const QUrl url(QString::fromStdString(base));
    return url.host().isEmpty() ? base : url.host().toStdString();
}

}  // namespace

QCoro::Task<data::ApiResult<std::string>> resolveSiteForAuth(AppServices& app, std::string email,
                                                             core::CancelToken cancel) {
    auto reply = co_await app.operations.resolveSite(std::move(email), cancel);
    if (!reply) co_return reply.failure<std::string>();
    const auto& sites = reply.value().sites;
    // The place in the list does not matter for "ru": {"de", "ru"} gives "ru", while {"de", "fr"}
    // goes on with "de".
    if (std::find(sites.begin(), sites.end(), "ru") != sites.end()) co_return std::string("ru");
    if (sites.empty()) {
        const bool reachable = co_await app.probes.anyPaymenterReachable(cancel);
        // A probe that was cut short says nothing about the network, so cancellation is tested
        // before its answer is turned into an error.
        if (cancel.isCancelled()) co_return data::ApiCancelled{};
        co_return data::ApiError::of(reachable ? "email_not_found" : data::ApiError::network);
    }
    const std::string first = sites.front();
    if (data::SiteCatalogRules::isBuiltin(first)) co_return first;
    const bool known = data::SiteCatalogRules::macConfig(app.catalog.find(first)).has_value();
    // Knowing the site is not enough: with catalogue version 7 held and 8 named by the backend,
    // even a known site goes through the refresh first.
    if (known && reply.value().sitesVersion == app.catalog.catalog().version) co_return first;

    if (!co_await authWorkFinished(app, app.catalogFetch.refresh(true), cancel))
        co_return data::ApiCancelled{};
    // Looked up again because the refresh may have replaced the catalogue. How the refresh itself
    // went is not asked: a site that is still held is returned either way.
    if (data::SiteCatalogRules::macConfig(app.catalog.find(first))) co_return first;
    co_return data::ApiError::of("site_unknown");
}

// The country is worked out from services_, since the parameter has been moved from by then. This
// relies on services_ being declared before country_: members are initialised in the order of
// their declaration.
AuthViewModel::AuthViewModel(Services services, Step initialStep, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      step_(initialStep),
      country_(QString::fromStdString(
          AuthRules::initialCountry(services_.region, services_.firstLanguage))) {
    auto& app = services_.app;
    // The error text and country label are announced by changed, the menu's rows and title by
    // languagesChanged, so a new language has to emit both.
    connect(&app.localization, &data::Localization::codeChanged, this, [this] {
        emit changed();
        emit languagesChanged();
    });
    connect(&app.languagePacks, &data::LanguagePacks::availableChanged, this,
            &AuthViewModel::languagesChanged);
}

AuthViewModel::~AuthViewModel() {
    *alive_ = false;
    cancel_.cancel();
}

void AuthViewModel::cancelPending() {
    // Running tasks hold copies of the old token and end with it. The fresh token is for the next
    // press, which would otherwise start out cancelled. The code exchange takes no token and goes
    // on.
    cancel_.cancel();
    cancel_ = core::CancelToken();
}

// ---- state ----

void AuthViewModel::setStep(Step step) {
    if (step == step_) return;
    step_ = step;
    emit changed();
}

void AuthViewModel::setAuthError(std::optional<std::string> code) {
    if (code == authError_) return;
    authError_ = std::move(code);
    emit changed();
}

void AuthViewModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit changed();
}

void AuthViewModel::setEmail(const QString& email) {
    // A field that writes its own text back ends here, which also keeps the error: it goes only
    // when the address really changes.
    if (email == email_) return;
    email_ = email;
    // Cleared directly rather than through setAuthError, so the new text and the vanished error
    // reach QML in one signal.
    authError_.reset();
    emit changed();
}

void AuthViewModel::setCountry(const QString& country) {
    if (country == country_) return;
    country_ = country;
    emit changed();
}

QString AuthViewModel::errorText() const {
    if (!authError_) return {};
    return QString::fromStdString(
        services_.app.localization.string(AuthRules::fieldErrorKey(*authError_)));
}

bool AuthViewModel::fieldHasError() const {
    return authError_ && AuthRules::fieldHasError(*authError_);
}

QString AuthViewModel::countryLabel() const {
    auto& texts = services_.app.localization;
    if (country_.isEmpty()) return QString::fromStdString(texts.string("reg_country_select"));
    return QString::fromStdString(
        data::SiteCountries::displayName(country_.toStdString(), texts.code()));
}

QObject* AuthViewModel::oauthAttemptObject() const {
    return attempt_.data();
}

web::OAuthAttempt* AuthViewModel::oauthAttempt() const {
    return attempt_.data();
}

QVariantMap AuthViewModel::webSheet() const {
    return webSheet_ ? webSheet_->toVariant() : QVariantMap();
}

QVariantList AuthViewModel::languages() const {
    const std::string current = services_.app.localization.code();
    QVariantList rows;
    for (const auto& option : services_.app.languagePacks.pickerOptions()) {
        // The current language is tested first, so it shows "check" even when its pack is not
        // downloaded.
        const char* mark = option.code == current ? "check" : option.downloaded ? "" : "download";
        rows.append(QVariantMap{{QStringLiteral("code"), QString::fromStdString(option.code)},
                                {QStringLiteral("title"), QString::fromStdString(option.title)},
                                {QStringLiteral("mark"), QString::fromLatin1(mark)}});
    }
    return rows;
}

QString AuthViewModel::languageTitle() const {
    return QString::fromStdString(services_.app.localization.title());
}

QString AuthViewModel::brandLine() const {
    return QStringLiteral("Nimbra VPN ") + QString::fromStdString(data::Constants::appVersion());
}

// ---- the steps ----

void AuthViewModel::appeared() {
    services_.app.detach(services_.app.catalogFetch.refresh(false));
    // The flag is read and then cleared, so it counts for one showing. Without it the step given
    // at construction stays.
    const bool atLogin = services_.session.authStartAtLogin();
    services_.session.setAuthStartAtLogin(false);
    if (atLogin) setStep(Step::Login);
}

void AuthViewModel::showLogin() {
    setAuthError(std::nullopt);
    setStep(Step::Login);
}

void AuthViewModel::showRegister() {
    setAuthError(std::nullopt);
    pendingRegisterEmail_.reset();
    setStep(Step::Register);
}

void AuthViewModel::registerFromLogin() {
    setAuthError(std::nullopt);
    const std::string trimmed = AuthRules::trimEmail(email_.toStdString());
    // An address that is empty after trimming is stored as none, not as an empty string.
    pendingRegisterEmail_ = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    setStep(Step::Register);
}

void AuthViewModel::back() {
    // The carried address is left alone here, because both ways into the register step set or
    // clear it themselves.
    setAuthError(std::nullopt);
    setStep(Step::Landing);
}

void AuthViewModel::backFromRegister() {
    pendingRegisterEmail_.reset();
    setStep(Step::Landing);
}

void AuthViewModel::chooseLanguage(const QString& code) {
    services_.app.languagePacks.choose(code.toStdString());
}

QObject* AuthViewModel::makeCountryPicker(QObject* owner) {
    // The picker always gets a parent, this model when no owner is given, and the QML engine does
    // not collect an object that has one. It takes the language code and country as they are now.
    auto* picker =
        new AuthCountryPicker(services_.app.localization.code(), country_, owner ? owner : this);
    connect(picker, &AuthCountryPicker::chosen, this, &AuthViewModel::setCountry);
    return picker;
}

// ---- sign-in ----

void AuthViewModel::signIn() {
    // One attempt at a time: a second press while the lookup, the sheet or the exchange is under
    // way would start a second sheet over the first.
    if (busy_ || verifying_ || request_) return;
    if (auto email = takeEmailForAttempt()) services_.app.detach(runSignIn(*email, cancel_));
}

// A returned address obliges the caller to start a task that ends by dropping busy, or later
// presses would be refused. On a refused address busy is never raised.
std::optional<std::string> AuthViewModel::takeEmailForAttempt() {
    std::string trimmed = AuthRules::trimEmail(email_.toStdString());
    if (!AuthRules::emailPasses(trimmed)) {
        setAuthError("email_required");
        return std::nullopt;
    }
    setBusy(true);
    return trimmed;
}

// Every way out with the model still alive drops the busy flag that takeEmailForAttempt raised.
// When the model is gone its members must not be touched, so the task just returns.
QCoro::Task<> AuthViewModel::runSignIn(std::string email, core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    AppServices& app = services_.app;
    // Stored web data goes before the sheet can open, so the sign-in page does not start in an
    // earlier web session.
    if (services_.clearWebSession) {
        const bool cleared = co_await authWorkFinished(app, services_.clearWebSession(), cancel);
        if (alive.expired()) co_return;
        if (!cleared) {
            setBusy(false);
            co_return;
        }
    }
    const auto site = co_await resolveSiteForAuth(app, email, cancel);
    if (alive.expired()) co_return;
    // Cancellation is tested before failure: a lookup that failed while it was being cancelled
    // leaves no error and no log line.
    if (site.cancelled() || cancel.isCancelled()) {
        setBusy(false);
        co_return;
    }
    if (site.failed()) {
        const std::string& code = site.error().code;
        std::string line = "auth: sign-in stopped at the email check — " + code;
        if (const auto note = app.routeFailures.take()) line += " (" + *note + ")";
        app.log.write(line);
        setAuthError(code);
        setBusy(false);
        co_return;
    }
    const std::string& id = site.value();
    app.endpoints.setCurrentSiteHint(id);
    app.log.write("auth: email belongs to the " + id + " site — opening the sign-in page");
    // An exception here would otherwise leave the task before the last line, with busy still
    // raised and no error shown.
    try {
        present(OAuthRequest{data::newPkce(app.siteConfig(id)), email, std::nullopt});
    } catch (const std::exception& error) {
        app.log.write("auth: sign-in failed at the email check — " + text::oneLine(error.what()));
        setAuthError("unknown");
    }
    // With the sheet presented, request_ takes over in signIn's check, so busy can end while the
    // sheet is open.
    setBusy(false);
}

void AuthViewModel::present(OAuthRequest request) {
    // An earlier attempt goes first, so there is one at a time. Its removal is not announced
    // separately: the signal at the end tells of the new attempt already in place.
    dropAttempt();
    AppServices& app = services_.app;
    std::optional<QUrl> start;
    if (request.startURL) start = QUrl(QString::fromStdString(*request.startURL));
    attempt_ = new web::OAuthAttempt(
        request.pkce, QString::fromStdString(request.email), std::move(start),
        web::OAuthAttempt::Services{
            .preparePages = [&route = app.tunnelRoute](std::string site) -> QCoro::Task<> {
                return route.preparePages(std::move(site));
            },
            .paymenterBase = [&endpoints = app.endpoints](
                                 const std::string& site) { return endpoints.paymenterBase(site); },
        },
        this);
    connect(attempt_.data(), &web::OAuthAttempt::codeReceived, this, &AuthViewModel::codeReceived);
    connect(attempt_.data(), &web::OAuthAttempt::cancelled, this, [this] {
        // The sheet was closed: the attempt and its state are forgotten, so nothing of it can
        // come back later.
        dropAttempt();
        emit oauthAttemptChanged();
    });
    // Moved only now, since the attempt above is built from the request's fields. codeReceived
    // ignores a code while this is empty.
    request_ = std::move(request);
    emit oauthAttemptChanged();
}

void AuthViewModel::dropAttempt() {
    request_.reset();
    if (attempt_) {
        // Disconnected first, so nothing the old attempt still emits arrives here. It is deleted
        // later because this runs from handlers of its own signals, where deleting it at once
        // would destroy the sender in the middle of its emission.
        attempt_->disconnect(this);
        attempt_->deleteLater();
        attempt_ = nullptr;
    }
}

void AuthViewModel::codeReceived(const QString& code) {
    if (!request_) return;
    // Copied before dropAttempt, which clears the request it comes from; the exchange needs the
    // same PKCE values the sheet was opened with.
    data::PkceRequest pkce = request_->pkce;
    dropAttempt();
    emit oauthAttemptChanged();
    verifying_ = true;
    emit changed();
    services_.app.detach(runExchange(std::move(pkce), code.toStdString()));
}

QCoro::Task<> AuthViewModel::runExchange(data::PkceRequest pkce, std::string code) {
    const std::weak_ptr<bool> alive = alive_;
    // The session controller outlives every screen; it logs a failure itself.
    const auto error = co_await services_.sessions.completeOAuth(std::move(pkce), std::move(code));
    if (alive.expired()) co_return;
    verifying_ = false;
    if (error) {
        // The fields are set directly, so the step, the error and the end of verifying arrive
        // together in the one signal below.
        step_ = Step::Login;
        authError_ = *error;
    }
    emit changed();
}

// ---- pages ----

void AuthViewModel::showPage(const std::string& base, std::string_view path,
                             std::optional<std::string> prefill) {
    // Each call makes a new id, so the same page opened twice gives two different requests. The
    // path is appended as it stands and must begin with its slash.
    webSheet_ = WebSheetRequest{
        .id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
        .url = base + std::string(path),
        .domainLabel = authSheetHost(base),
        .prefillEmail = std::move(prefill),
        .title = std::nullopt,
        .externalHost = std::nullopt,
    };
    emit webSheetChanged();
}

void AuthViewModel::closeWebSheet() {
    if (!webSheet_) return;
    webSheet_.reset();
    emit webSheetChanged();
}

void AuthViewModel::openForgotPassword() {
    if (busy_) return;
    if (auto email = takeEmailForAttempt())
        services_.app.detach(runForgotPassword(*email, cancel_));
}

QCoro::Task<> AuthViewModel::runForgotPassword(std::string email, core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    AppServices& app = services_.app;
    const auto site = co_await resolveSiteForAuth(app, email, cancel);
    if (alive.expired()) co_return;
    if (!site) {
        setAuthError(site.failed() ? site.error().code : std::string("unknown"));
        setBusy(false);
        co_return;
    }
    const std::string id = app.siteConfig(site.value()).id;
    // The base address is asked for after this wait, once the pages are prepared. A cancelled
    // preparation shows no page, but busy still ends.
    const bool prepared = co_await authWorkFinished(app, app.tunnelRoute.preparePages(id), cancel);
    if (alive.expired()) co_return;
    if (prepared) showPage(app.endpoints.paymenterBase(id), "/password/request?embed=1", email);
    setBusy(false);
}

void AuthViewModel::openPrivacy() {
    services_.app.detach(runPrivacy(cancel_));
}

QCoro::Task<> AuthViewModel::runPrivacy(core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    AppServices& app = services_.app;
    // Taken once before the wait, so the pages prepared and the address opened belong to the same
    // site even if the session's site changes meanwhile.
    const std::string id = services_.session.site().id;
    const bool prepared = co_await authWorkFinished(app, app.tunnelRoute.preparePages(id), cancel);
    if (alive.expired() || !prepared) co_return;
    showPage(app.endpoints.paymenterBase(id), "/privacy", std::nullopt);
}

// ---- registration ----

void AuthViewModel::registerOnSite() {
    if (country_.isEmpty()) return;
    services_.app.detach(runRegister(cancel_));
}

QCoro::Task<> AuthViewModel::runRegister(core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    AppServices& app = services_.app;
    const std::string site =
        AuthRules::registrationSite(country_.toStdString(), app.catalog.catalog());
    const std::string currency = data::Constants::siteCurrency(site);
    if (services_.clearWebSession) {
        const bool cleared = co_await authWorkFinished(app, services_.clearWebSession(), cancel);
        if (alive.expired() || !cleared) co_return;
    }
    const data::SiteConfig config = app.siteConfig(site);
    // The site hint and the currency are stored only after the clearing succeeded: a cancelled
    // registration leaves both as they were.
    app.endpoints.setCurrentSiteHint(site);
    app.settings->setString("currency", currency);
    data::PkceRequest pkce = data::newPkce(config);
    const std::string authorize =
        data::authorizeURL(pkce, app.endpoints.paymenterBase(site), std::nullopt);
    // The country as it is now, after the wait.
    const std::string start =
        AuthRules::registrationStartAddress(config.paymenterBase, authorize, country_.toStdString(),
                                            AuthRules::siteProfile(site, app.catalog.find(site)));
    // An address that strict parsing refuses is left out, and the attempt then opens as it does
    // for sign-in, without a start page.
    const bool valid = QUrl(QString::fromStdString(start), QUrl::StrictMode).isValid();
    present(OAuthRequest{std::move(pkce), pendingRegisterEmail_.value_or(""),
                         valid ? std::optional(start) : std::nullopt});
}

}  // namespace nimbra::app
