/*
 * Judges addresses for one embedded view without keeping any state: the caller passes in the rules
 * and whether the redirect was already reported, and carries out the verdict itself. decide()
 * takes the first test that matches, so the order of its tests is part of the policy. An address
 * it marks as the redirect can then go to checkRedirect(), which yields the code or a log line
 * saying what failed.
 */
#include "App/UI/WebSheets/WebNavigation.hpp"

#include <QStringList>
#include <QUrlQuery>

#include "App/Data/Crypto/OAuthRedirect.hpp"

namespace nimbra::web {

namespace {

// With -1, two addresses of another scheme that name no port still compare equal in sameOrigin().
int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("https")) return 443;
    if (scheme == QLatin1String("http")) return 80;
    return -1;
}

bool hostWithin(const QString& host, const QString& own) {
    return host == own || host.endsWith(QLatin1Char('.') + own);
}

bool sameOrigin(const QUrl& url, const QUrl& target) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && target.isValid() && scheme == target.scheme().toLower() &&
           url.host().compare(target.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort(scheme)) == target.port(defaultPort(scheme)) &&
           !url.host().isEmpty();
}

}  // namespace

bool atOrBelow(const QUrl& url, const QUrl& base) {
    if (!sameOrigin(url, base)) return false;
    QString root = base.path(QUrl::FullyEncoded);
    const QString path = url.path(QUrl::FullyEncoded);
    if (path == root) return true;
    // Without the slash, "/dashboards" would pass as below "/dashboard". An empty base path
    // becomes "/" and so covers the whole origin, while a base of "/dashboard/" does not cover
    // "/dashboard".
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    return path.startsWith(root);
}

Verdict decide(const PageRules& rules, const Navigation& navigation, bool handled) {
    const QUrl& url = navigation.url;
    if (url.isEmpty()) return Verdict::allow;
    // First: the redirect may be an application's own scheme, which is refused below.
    if (rules.redirect &&
        data::isRedirectAddress(url.toString(QUrl::FullyEncoded).toStdString(),
                                rules.redirect->toString(QUrl::FullyEncoded).toStdString()))
        return handled ? Verdict::dropRepeat : Verdict::intercept;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
        scheme == QLatin1String("blob") || scheme == QLatin1String("javascript")) {
        return Verdict::allow;
    }
    if (scheme == QLatin1String("mailto")) {
        // A frame the user did not choose does not start the mail program.
        return navigation.mainFrame || navigation.newWindow ? Verdict::openOutside
                                                            : Verdict::refuse;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return Verdict::refuse;

    if (rules.externalHost && !rules.externalHost->isEmpty()) {
        // Applies to the page's own host too: with an external host set, no new window stays in
        // the view.
        if (navigation.newWindow) return Verdict::openOutside;
        // Frames inside the page may load from other hosts; only the main frame is held to its
        // own.
        if (navigation.mainFrame && !url.host().isEmpty() &&
            !hostWithin(url.host().toLower(), *rules.externalHost)) {
            return Verdict::openOutside;
        }
    }
    if (!rules.redirect) return Verdict::allow;
    // Comes after the external host test, so a dashboard on a foreign host opens outside instead
    // of restarting the view.
    if (rules.dashboard && atOrBelow(url, *rules.dashboard)) return Verdict::reloadStart;
    return Verdict::allow;
}

RedirectOutcome checkRedirect(const QUrl& url, const QString& expectedState) {
    data::RedirectItems items = data::redirectItems(url.toString(QUrl::FullyEncoded).toStdString(),
                                                    expectedState.toStdString());
    if (items.stateMatches && items.code) {
        return {QString::fromStdString(*items.code),
                QStringLiteral("[NimbraWeb] code accepted, exchanging")};
    }
    return {std::nullopt,
            QStringLiteral("[NimbraWeb] redirect rejected: state %1, code %2")
                .arg(items.stateMatches ? QStringLiteral("ok") : QStringLiteral("MISMATCH"),
                     items.code ? QStringLiteral("present") : QStringLiteral("MISSING"))};
}

QString describe(const QUrl& url) {
    QString text = (url.host().isEmpty() ? QStringLiteral("?") : url.host()) + url.path();
    const QUrlQuery query(url);
    QStringList names;
    for (const char* name : {"code", "state", "oauth_url", "error"}) {
        if (query.hasQueryItem(QLatin1String(name))) names << QLatin1String(name);
    }
    if (!names.isEmpty()) text += QStringLiteral(" [") + names.join(QLatin1Char(',')) + "]";
    return text;
}

}  // namespace nimbra::web
