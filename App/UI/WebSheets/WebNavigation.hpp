#pragma once

#include <optional>

#include <QString>
#include <QUrl>

namespace nimbra::web {

// What a page in the embedded view asks for.
struct Navigation {
    enum class Kind { link, redirect, form, other };

    QUrl url;
    bool mainFrame = true;
    // A request for a new window (target _blank, window.open).
    bool newWindow = false;
    Kind kind = Kind::link;
};

// The rules one view was made with.
struct PageRules {
    // The OAuth redirect address; when set, a navigation to it is taken (and so is the dashboard).
    std::optional<QUrl> redirect;
    // The site's dashboard ("https://site/dashboard"); only with a redirect.
    std::optional<QUrl> dashboard;
    // The page's own host, lower case; links elsewhere leave the view.
    std::optional<QString> externalHost;
};

enum class Verdict {
    allow,
    // Not loaded; written to the log.
    refuse,
    // Handed to the checked opener (browser, mail program), not loaded.
    openOutside,
    // The OAuth redirect: reported once, never loaded.
    intercept,
    // The redirect again, after it was reported: dropped without a word.
    dropRepeat,
    // The dashboard: the view goes back to its start address instead.
    reloadStart,
};

// The navigation policy. The redirect is recognised first, whatever its scheme, by
// data::isRedirectAddress (parsed: scheme, host, port and path exactly). Only
// http and https load; "about", "data", "blob" and "javascript" stay in the view; "mailto" goes
// to the opener (from the main frame); any other scheme is refused. With an external host, a
// main-frame http(s) navigation to another host, or any new window, goes to the opener. Then the
// dashboard is recognised.
// `handled`: the redirect was already reported.
Verdict decide(const PageRules& rules, const Navigation& navigation, bool handled);

// Whether `url` is `base`'s address or one below its path ("/dashboard", "/dashboard/x", not
// "/dashboards").
bool atOrBelow(const QUrl& url, const QUrl& base);

// What the OAuth sheet makes of the intercepted redirect (data::redirectItems): the code only
// when the state equals the attempt's exactly and the code is not empty. `logLine` names which of
// the two failed, never their values.
struct RedirectOutcome {
    std::optional<QString> code;
    QString logLine;
};
RedirectOutcome checkRedirect(const QUrl& url, const QString& expectedState);

// An address for the system log: host and path, then the names among code, state, oauth_url and
// error that the query carries; never a query value.
QString describe(const QUrl& url);

}  // namespace nimbra::web
