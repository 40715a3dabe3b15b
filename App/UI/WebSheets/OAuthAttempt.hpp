#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include "App/Data/Crypto/Pkce.hpp"

namespace nimbra::web {

// One OAuth sign-in or registration attempt on screen (the OAuth sheet's state): prepares the
// way to the site's pages, then names the page to open (the authorisation page on the payment
// host that answers now, or the registration page given), and checks the intercepted redirect.
// Exactly one of codeReceived and cancelled ends it. Main thread.
class OAuthAttempt : public QObject {
    Q_OBJECT
    // The site's configured payment base without "https://", for the header.
    Q_PROPERTY(QString domain READ domain CONSTANT)
    // Empty until the pages are prepared.
    Q_PROPERTY(QUrl startUrl READ startUrl NOTIFY startUrlChanged)
    Q_PROPERTY(QString redirectUri READ redirectUri CONSTANT)
    Q_PROPERTY(QString dashboardPrefix READ dashboardPrefix CONSTANT)
    Q_PROPERTY(QString prefillEmail READ prefillEmail CONSTANT)

public:
    struct Services {
        // Makes the site's pages reachable (through the service tunnel when they are not
        // directly); never fails.
        std::function<QCoro::Task<>(std::string site)> preparePages;
        // The payment host that answers for the site now.
        std::function<std::string(const std::string& site)> paymenterBase;
    };

    OAuthAttempt(data::PkceRequest pkce, QString email, std::optional<QUrl> startOverride,
                 Services services, QObject* parent = nullptr);
    ~OAuthAttempt() override;

    // Prepares and then sets startUrl; once.
    Q_INVOKABLE void start();
    Q_INVOKABLE void handleRedirect(const QUrl& url);
    Q_INVOKABLE void cancel();

    const data::PkceRequest& pkce() const { return pkce_; }
    QString domain() const;
    QUrl startUrl() const { return startUrl_; }
    QString redirectUri() const;
    QString dashboardPrefix() const;
    QString prefillEmail() const { return email_; }
    bool finished() const { return finished_; }

signals:
    void startUrlChanged();
    void codeReceived(const QString& code);
    void cancelled();

private:
    QCoro::Task<> run();

    data::PkceRequest pkce_;
    QString email_;
    std::optional<QUrl> startOverride_;
    Services services_;
    QUrl startUrl_;
    std::optional<QCoro::Task<>> task_;
    bool started_ = false;
    bool finished_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbra::web
