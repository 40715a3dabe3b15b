/*
 * Carries the engine's questions and load events for one page to the navigation policy and acts on
 * its verdicts. Navigation requests, finished loads and failed loads can all discover the
 * redirect, and they share handled_, so it is reported once whichever comes first. Each load start
 * raises serial_ and clears the ready state, which a script's answer, the end of the tries or a
 * failed load sets again. The page also holds its profile and its use of the service tunnel, and
 * gives both back when destroyed.
 */
#include "App/UI/WebSheets/WebPageHost.hpp"

#include <iterator>

#include <QVariantMap>

#include "App/Core/SystemLog.hpp"
#include "App/UI/WebSheets/PageScripts.hpp"
#include "App/UI/WebSheets/WebEnvironment.hpp"
#include "App/VPN/ServiceTunnelRoute.hpp"

namespace nimbra::web {

namespace {

void webLog(const QString& line) {
    core::systemLog(line.toStdString());
}

// decide() does not look at the kind, so a number that falls to the default changes no verdict.
Navigation::Kind kindOf(int engineType) {
    // The engine's numbers: link 0, typed 1, form 2, back/forward 3, reload 4, other 5,
    // redirect 6.
    switch (engineType) {
        case 0:
            return Navigation::Kind::link;
        case 2:
            return Navigation::Kind::form;
        case 6:
            return Navigation::Kind::redirect;
        default:
            return Navigation::Kind::other;
    }
}

// The engine's error domains by number, for the application log.
QString domainName(int domain) {
    static const char* const names[] = {
        "NoErrorDomain",   "InternalErrorDomain", "ConnectionErrorDomain", "CertificateErrorDomain",
        "HttpErrorDomain", "FtpErrorDomain",      "DnsErrorDomain"};
    // Guards both ends of the table: 6 gives "DnsErrorDomain", while 7 or a negative number gets
    // the unknown name.
    if (domain >= 0 && domain < static_cast<int>(std::size(names))) {
        return QLatin1String(names[domain]);
    }
    return QStringLiteral("UnknownErrorDomain");
}

}  // namespace

WebPageHost::WebPageHost(QObject* parent) : QObject(parent) {}

WebPageHost::~WebPageHost() {
    // Harmless when no profile was set, since a null one is never counted. For a profile left
    // behind by a clearing, the last release also schedules its deletion.
    WebEnvironment::instance().releaseProfile(profile_);
    if (viaServiceTunnel_) {
        if (vpn::ServicePages* pages = WebEnvironment::instance().services().pages) {
            pages->release();
        }
    }
}

void WebPageHost::componentComplete() {
    if (vpn::ServicePages* pages = WebEnvironment::instance().services().pages) {
        // The result is remembered so that the destructor releases the tunnel only if this page
        // obtained it.
        viaServiceTunnel_ = pages->configure().has_value();
    }
}

void WebPageHost::setProfile(QObject* profile) {
    // Needed for more than speed: releasing the same profile before holding it again could bring
    // its count to zero and have a retired profile deleted while this page still shows it.
    if (profile == profile_) return;
    WebEnvironment::instance().releaseProfile(profile_);
    profile_ = profile;
    WebEnvironment::instance().holdProfile(profile_);
    emit configured();
}

// Like the setters below, this signals on every assignment, even when the value stays the same.
void WebPageHost::setStartUrl(const QUrl& url) {
    startUrl_ = url;
    emit configured();
}
void WebPageHost::setRedirectUri(const QString& text) {
    redirectUri_ = text;
    emit configured();
}
void WebPageHost::setDashboardPrefix(const QString& text) {
    dashboardPrefix_ = text;
    emit configured();
}
void WebPageHost::setPrefillEmail(const QString& text) {
    prefillEmail_ = text;
    emit configured();
}
void WebPageHost::setExternalHost(const QString& text) {
    externalHost_ = text;
    emit configured();
}

// Built anew for each decision, so a changed property counts from the next navigation on. An empty
// string leaves its rule unset.
PageRules WebPageHost::rules() const {
    PageRules rules;
    if (!redirectUri_.isEmpty()) {
        rules.redirect = QUrl(redirectUri_);
        // A dashboard without a redirect has no effect.
        if (!dashboardPrefix_.isEmpty()) rules.dashboard = QUrl(dashboardPrefix_);
    }
    if (!externalHost_.isEmpty()) rules.externalHost = externalHost_;
    return rules;
}

QVariantList WebPageHost::userScripts() const {
    QVariantList scripts;
    const auto add = [&](const char* name, const QString& source) {
        scripts.append(QVariantMap{{QStringLiteral("name"), QLatin1String(name)},
                                   {QStringLiteral("source"), source}});
    };
    // The watcher goes in only when there is a redirect to look for.
    if (!redirectUri_.isEmpty()) add("route-watcher", routeWatcherScript());
    add("viewport", viewportScript());
    if (!prefillEmail_.isEmpty()) add("prefill", web::prefillScript(prefillEmail_));
    return scripts;
}

QString WebPageHost::prefillScript() const {
    return prefillEmail_.isEmpty() ? QString() : web::prefillScript(prefillEmail_);
}

QString WebPageHost::readyScript() const {
    // The qualifier matters: a bare readyScript() would find this method and call itself without
    // end.
    return web::readyScript();
}

bool WebPageHost::allowNavigation(const QUrl& url, bool mainFrame, int kind) {
    if (url.isEmpty()) return true;
    webLog(QStringLiteral("[NimbraWeb] policy ") + describe(url));
    const Verdict verdict =
        decide(rules(), Navigation{url, mainFrame, false, kindOf(kind)}, handled_);
    switch (verdict) {
        case Verdict::allow:
            return true;
        case Verdict::refuse:
            webLog(QStringLiteral("[NimbraWeb] refused: scheme ") + url.scheme().toLower());
            return false;
        case Verdict::openOutside: {
            // A "mailto" address has no host, so the log shows its scheme and not the recipient.
            const QString what = !url.host().isEmpty()     ? url.host()
                                 : !url.scheme().isEmpty() ? url.scheme()
                                                           : QStringLiteral("?");
            webLog(QStringLiteral("[NimbraWeb] external -> browser: ") + what);
            WebEnvironment::instance().openOutside(url);
            return false;
        }
        case Verdict::intercept:
            // Set before the signal is queued: a second request for the redirect may come before
            // the first is delivered, and must already count as a repeat.
            handled_ = true;
            webLog(QStringLiteral("[NimbraWeb] redirect intercepted"));
            // Queued so that the engine gets its answer before any receiver runs, since a receiver
            // may close or reload the view. If this object is destroyed first, the call is dropped
            // with it.
            QMetaObject::invokeMethod(
                this, [this, url] { emit redirected(url); }, Qt::QueuedConnection);
            return false;
        case Verdict::dropRepeat:
            return false;
        case Verdict::reloadStart:
            webLog(QStringLiteral("[NimbraWeb] dashboard bypass -> reload start URL"));
            // Queued for the same reason as the redirect. It leaves handled_ alone, so each visit
            // to the dashboard can start the page again.
            QMetaObject::invokeMethod(
                this, [this] { emit startAgain(); }, Qt::QueuedConnection);
            return false;
    }
    return false;
}

bool WebPageHost::allowNewWindow(const QUrl& url, bool userInitiated) {
    webLog(QStringLiteral("[NimbraWeb] policy ") + describe(url));
    // A window the user did not ask for, or of any other scheme, would replace this page.
    const QString scheme = url.scheme().toLower();
    // Stricter than decide(), which would send a "mailto" window to the mail program; here it is
    // refused.
    if (!userInitiated || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        webLog(QStringLiteral("[NimbraWeb] new window refused: ") +
               (userInitiated ? QStringLiteral("scheme ") + scheme
                              : QStringLiteral("no user gesture")));
        return false;
    }
    const Verdict verdict =
        decide(rules(), Navigation{url, true, true, Navigation::Kind::link}, handled_);
    if (verdict == Verdict::openOutside) {
        webLog(QStringLiteral("[NimbraWeb] external -> browser: ") + url.host());
        WebEnvironment::instance().openOutside(url);
        return false;
    }
    // Without an outside rule the page opens in this view, through the policy again.
    return verdict == Verdict::allow;
}

void WebPageHost::loadStarted() {
    // Answers to scripts started on the page before now carry an old number, and readyAnswer()
    // discards them.
    ++serial_;
    emit navigationSerialChanged();
    setReady(false);
}

bool WebPageHost::loadSucceeded(const QUrl& url) {
    if (url.isEmpty()) return true;
    webLog(QStringLiteral("[NimbraWeb] finish ") + describe(url));
    const Verdict verdict =
        decide(rules(), Navigation{url, true, false, Navigation::Kind::other}, handled_);
    if (verdict == Verdict::intercept || verdict == Verdict::dropRepeat ||
        verdict == Verdict::reloadStart) {
        // A page that reached the redirect or the dashboard without a navigation request.
        allowNavigation(url, true, 5);
        return false;
    }
    return true;
}

void WebPageHost::loadFailed(const QUrl& url, int domain, int code, const QString& text,
                             bool stopped) {
    webLog(QStringLiteral("[NimbraWeb] fail: ") + text);
    // A redirect to an application's own scheme never asks the policy: the engine refuses the
    // unknown scheme first, and the refused address comes here.
    if (!url.isEmpty() && rules().redirect &&
        decide(rules(), Navigation{url, true, false, Navigation::Kind::redirect}, handled_) ==
            Verdict::intercept) {
        // Only a first sighting gets here. Once the redirect has been reported, decide() answers
        // dropRepeat and the failure is handled as an ordinary one below. Returning early also
        // leaves the ready state as it was.
        allowNavigation(url, true, 6);
        return;
    }
    // -3 is the engine's "aborted": a load the policy refused or a newer one replaced.
    if (!stopped && code != -3) {
        WebEnvironment::instance().appLog((QStringLiteral("web: page failed to load — ") +
                                           domainName(domain) + ' ' + QString::number(code))
                                              .toStdString());
    }
    // A failed or stopped load counts as ready too, or the page would go on waiting for an answer
    // that may not come.
    setReady(true);
}

int WebPageHost::readyAnswer(int serial, const QVariant& answer, int tries) {
    // If load 4 has begun, an answer asked for during load 3 must not mark the new page ready.
    if (serial != serial_) return Stale;
    // Only a real boolean true counts; an empty result, a number or a string is taken as not ready
    // yet.
    const bool yes = answer.typeId() == QMetaType::Bool && answer.toBool();
    // Running out of tries also ends in Ready, so a page that never answers yes is not waited for
    // indefinitely.
    if (yes || tries >= readyTries) {
        setReady(true);
        return Ready;
    }
    return Again;
}

void WebPageHost::setReady(bool ready) {
    // Signals only real changes, so a load that starts while the page is still not ready stays
    // silent.
    if (ready_ == ready) return;
    ready_ = ready;
    emit readyChanged();
}

}  // namespace nimbra::web
