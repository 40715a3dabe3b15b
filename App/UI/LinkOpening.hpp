#pragma once

#include <functional>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include "App/State/Session.hpp"

namespace nimbra::app {

class AppServices;

// Where a link the server gave (an account message's, a server banner's) opens. Only pages of the
// account site's own payment host open inside the application; any other https page goes to the
// default browser; anything else (another scheme, no host, not a URL) is refused.
enum class LinkTarget { Refused, InApp, Browser };

struct LinkDecision {
    LinkTarget target = LinkTarget::Refused;
    QUrl url;
    // The URL's host: the web sheet's domain label.
    QString host;
};

// `paymentBase` is the account site's current payment-host base address; one that does not
// parse or has no host matches nothing.
LinkDecision decideLink(const QString& link, const QString& paymentBase);

// Carries out decideLink() for the signed-in site: a page of the payment host first has the
// site's pages prepared (through the service tunnel when the site cannot be reached directly),
// then is asked for with webPageRequested(); a browser page goes to `openInBrowser` at once.
// Main thread only.
class LinkOpener : public QObject {
    Q_OBJECT

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        Session& session;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.session};
        }
    };

    // `openInBrowser` hands a URL to the desktop's default browser.
    LinkOpener(Parts parts, AppServices& services, std::function<void(const QUrl&)> openInBrowser,
               QObject* parent = nullptr);

    // What was decided; an in-app page is requested once its preparation has ended.
    LinkTarget open(const QString& link);

signals:
    // The embedded web sheet is to show `url`, labelled with its host.
    void webPageRequested(const QUrl& url, const QString& domainLabel);

private:
    QCoro::Task<> prepareAndRequest(std::string site, QUrl url, QString host);

    Parts parts_;
    AppServices& services_;
    std::function<void(const QUrl&)> openInBrowser_;
};

}  // namespace nimbra::app
