#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "App/Core/CancelToken.hpp"
#include "App/Data/ApiResult.hpp"
#include "App/Data/Crypto/Pkce.hpp"
#include "App/UI/WebSheetRequest.hpp"

namespace nimbra::web {
class OAuthAttempt;
}

namespace nimbra::app {

class AppServices;
class Session;
class SessionController;

// The sign-in screen's state and logic: the landing, login and register steps, the e-mail check,
// the site that owns the address (with one forced catalogue refresh for a site the application
// does not know), the OAuth sheet's attempt and the code it hands to the session, the reset and
// privacy pages, and the language menu. QML binds to it; one is made for each showing of the
// screen. Main thread only.
//
// Every operation that waits runs as one task, and one sign-in at a time: a press while a lookup
// or an attempt is under way does nothing. cancelPending() (and the end of this object) ends the
// waiting task quietly: the error under the field stays, nothing is logged, busy ends.
class AuthViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Step step READ step NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    // An error code, empty when none.
    Q_PROPERTY(QString authError READ authError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool fieldHasError READ fieldHasError NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
    Q_PROPERTY(QString country READ country WRITE setCountry NOTIFY changed)
    Q_PROPERTY(QString countryLabel READ countryLabel NOTIFY changed)
    // The OAuth sheet's attempt; null while no sheet is shown.
    Q_PROPERTY(QObject* oauthAttempt READ oauthAttemptObject NOTIFY oauthAttemptChanged)
    // The reset or privacy page (WebSheetRequest::toVariant); empty when none.
    Q_PROPERTY(QVariantMap webSheet READ webSheet NOTIFY webSheetChanged)
    // The language menu's rows, {code, title, mark}: mark "check" for the current language,
    // "download" for a pack not yet downloaded, else empty.
    Q_PROPERTY(QVariantList languages READ languages NOTIFY languagesChanged)
    Q_PROPERTY(QString languageTitle READ languageTitle NOTIFY languagesChanged)
    Q_PROPERTY(QString brandLine READ brandLine CONSTANT)

public:
    enum class Step { Landing, Login, Register };
    Q_ENUM(Step)

    // The OAuth sheet's request: a new one (a new state) for every attempt.
    struct OAuthRequest {
        data::PkceRequest pkce;
        std::string email;
        // The registration start page; absent for sign-in (the authorisation page opens).
        std::optional<std::string> startURL;
    };

    struct Services {
        AppServices& app;
        Session& session;
        SessionController& sessions;
        // Removes the web pages' cookies and stored data; nothing when empty.
        std::function<QCoro::Task<>()> clearWebSession;
        // The system's region ("DE", empty when none) and first preferred language.
        std::string region;
        std::string firstLanguage;
    };

    AuthViewModel(Services services, Step initialStep = Step::Landing, QObject* parent = nullptr);
    ~AuthViewModel() override;

    Step step() const { return step_; }
    QString email() const { return email_; }
    void setEmail(const QString& email);
    QString authError() const { return QString::fromStdString(authError_.value_or("")); }
    QString errorText() const;
    bool fieldHasError() const;
    bool busy() const { return busy_; }
    bool verifying() const { return verifying_; }
    QString country() const { return country_; }
    void setCountry(const QString& country);
    QString countryLabel() const;
    QObject* oauthAttemptObject() const;
    web::OAuthAttempt* oauthAttempt() const;
    const std::optional<OAuthRequest>& oauthRequest() const { return request_; }
    const std::optional<std::string>& pendingRegisterEmail() const { return pendingRegisterEmail_; }
    const std::optional<WebSheetRequest>& webSheetRequest() const { return webSheet_; }
    QVariantMap webSheet() const;
    QVariantList languages() const;
    QString languageTitle() const;
    QString brandLine() const;

    // The screen is shown: a catalogue refresh starts, and after a sign-out it opens at login.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void showLogin();
    Q_INVOKABLE void showRegister();
    // The login form's register button: the trimmed address goes along.
    Q_INVOKABLE void registerFromLogin();
    // The login form's back button; the register form's forgets the carried address.
    Q_INVOKABLE void back();
    Q_INVOKABLE void backFromRegister();

    Q_INVOKABLE void signIn();
    Q_INVOKABLE void openForgotPassword();
    Q_INVOKABLE void registerOnSite();
    // The support log's privacy page, of the current site.
    Q_INVOKABLE void openPrivacy();
    Q_INVOKABLE void closeWebSheet();
    Q_INVOKABLE void chooseLanguage(const QString& code);
    // A country picker over the site's names in the interface language, a child of `owner`;
    // its choice becomes the country.
    Q_INVOKABLE QObject* makeCountryPicker(QObject* owner);

    // Ends the task that waits (lookup, page preparation, web-data clearing) without effect.
    void cancelPending();

signals:
    void changed();
    void oauthAttemptChanged();
    void webSheetChanged();
    void languagesChanged();

private:
    void setStep(Step step);
    void setAuthError(std::optional<std::string> code);
    void setBusy(bool busy);
    void present(OAuthRequest request);
    void dropAttempt();
    void codeReceived(const QString& code);
    void showPage(const std::string& base, std::string_view path,
                  std::optional<std::string> prefill);

    // The trimmed e-mail with the model busy, or nothing with the error shown.
    std::optional<std::string> takeEmailForAttempt();
    QCoro::Task<> runSignIn(std::string email, core::CancelToken cancel);
    QCoro::Task<> runForgotPassword(std::string email, core::CancelToken cancel);
    QCoro::Task<> runRegister(core::CancelToken cancel);
    QCoro::Task<> runPrivacy(core::CancelToken cancel);
    QCoro::Task<> runExchange(data::PkceRequest pkce, std::string code);

    Services services_;
    Step step_;
    QString email_;
    std::optional<std::string> authError_;
    bool busy_ = false;
    bool verifying_ = false;
    QString country_;
    std::optional<std::string> pendingRegisterEmail_;
    std::optional<OAuthRequest> request_;
    QPointer<web::OAuthAttempt> attempt_;
    std::optional<WebSheetRequest> webSheet_;
    core::CancelToken cancel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The account site that owns an address: "ru" whenever the backend lists it, else the first
// site listed, known built in or from the catalogue (refreshed once, forced, when the backend
// names a site or catalogue version the application does not hold). "email_not_found" when no
// site is listed and a site answers, "network" when none does, "site_unknown" when the refreshed
// catalogue still lacks the site; the API client's own codes as they come.
QCoro::Task<data::ApiResult<std::string>> resolveSiteForAuth(AppServices& app, std::string email,
                                                             core::CancelToken cancel);

}  // namespace nimbra::app
