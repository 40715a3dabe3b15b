// The navigation policy and the redirect check, as tables.
#include <gtest/gtest.h>

#include "App/UI/WebSheets/WebNavigation.hpp"

namespace nimbra::web {
namespace {

// Checks the navigation rules as pure functions: addresses go in as text, are parsed to QUrl, and
// the answers of decide, checkRedirect and describe are compared with expected values, with no
// page loaded. The policy rows pair an address with one of a few rule sets and expect one Verdict.
// Whether the redirect was already taken is an input of each row, so rows do not depend on one
// another or on their order. The later tests cover what is read from a redirect's query and what
// may be logged of it.
const QUrl kRedirect(QStringLiteral("https://site.example/oauth/app-callback"));
// Shares scheme and host with kRedirect, so only the path tells the two apart. The match ends at a
// path segment: /dashboard/services is still the dashboard, /dashboards is not.
const QUrl kDashboard(QStringLiteral("https://site.example/dashboard"));

// One row of the policy table, filled by position. The three flags sit side by side, so swapping
// two of them still compiles and quietly tests something else.
struct PolicyCase {
    const char* what;
    PageRules rules;
    const char* url;
    bool mainFrame;
    bool newWindow;
    // True when the redirect was already taken once; the same address then expects dropRepeat
    // instead of intercept.
    bool handled;
    Verdict expected;
};

// Sets only the host rule, as a bare host without scheme or port. Main-frame pages on other hosts
// then leave, and so does a new window even on this host, while frames may load from elsewhere.
PageRules outside() {
    return PageRules{std::nullopt, std::nullopt, QStringLiteral("site.example")};
}
// Has no host rule, so an address that merely resembles the redirect expects allow, not
// openOutside: the near misses show that it was not intercepted, not that it was blocked.
PageRules oauth() {
    return PageRules{kRedirect, kDashboard, std::nullopt};
}

TEST(WebNavigationTest, PolicyTable) {
    const PageRules none;
    const std::vector<PolicyCase> cases{
        // Schemes, with or without an outside rule.
        {"about stays", outside(), "about:blank", true, false, false, Verdict::allow},
        {"data stays", none, "data:text/html,hi", true, false, false, Verdict::allow},
        {"blob stays", outside(), "blob:https://site.example/1", false, false, false,
         Verdict::allow},
        {"javascript stays", none, "javascript:void(0)", true, false, false, Verdict::allow},
        {"file refused", none, "file:///etc/passwd", true, false, false, Verdict::refuse},
        {"file in a frame refused", outside(), "file:///etc/passwd", false, false, false,
         Verdict::refuse},
        {"smb refused", none, "smb://host/share", true, false, false, Verdict::refuse},
        {"custom scheme refused", oauth(), "nimbra-vpn://x", true, false, false, Verdict::refuse},
        {"ftp refused", outside(), "ftp://site.example/x", true, false, false, Verdict::refuse},
        {"mailto to the mail program", none, "mailto:help@site.example", true, false, false,
         Verdict::openOutside},
        {"mailto from a frame refused", outside(), "mailto:a@b.example", false, false, false,
         Verdict::refuse},
        // The outside rule.
        {"own host stays", outside(), "https://site.example/x", true, false, false, Verdict::allow},
        {"sub-domain stays", outside(), "https://pay.site.example/x", true, false, false,
         Verdict::allow},
        {"suffix without a dot leaves", outside(), "https://evilsite.example/", true, false, false,
         Verdict::openOutside},
        {"other host leaves", outside(), "https://other.example/", true, false, false,
         Verdict::openOutside},
        {"host in capitals is the own host", outside(), "https://SITE.example/", true, false, false,
         Verdict::allow},
        {"frame from another host stays", outside(), "https://other.example/", false, false, false,
         Verdict::allow},
        {"new window leaves even on the own host", outside(), "https://site.example/", true, true,
         false, Verdict::openOutside},
        {"without the rule another host stays", none, "https://other.example/", true, false, false,
         Verdict::allow},
        {"without the rule a new window stays", none, "https://other.example/", true, true, false,
         Verdict::allow},
        // The redirect, parsed.
        {"redirect taken", oauth(), "https://site.example/oauth/app-callback?code=c&state=s", true,
         false, false, Verdict::intercept},
        {"redirect with default port and host case", oauth(),
         "https://Site.Example:443/oauth/app-callback?code=c", true, false, false,
         Verdict::intercept},
        {"redirect twice dropped", oauth(), "https://site.example/oauth/app-callback?code=c", true,
         false, true, Verdict::dropRepeat},
        {"prefix on another host is not it", oauth(),
         "https://site.example.evil.example/oauth/app-callback?code=c", true, false, false,
         Verdict::allow},
        {"text prefix with more path is not it", oauth(),
         "https://site.example/oauth/app-callback.evil/x?code=c", true, false, false,
         Verdict::allow},
        {"user part before another host is not it", oauth(),
         "https://site.example@evil.example/oauth/app-callback?code=c", true, false, false,
         Verdict::allow},
        {"wrong port is not it", oauth(), "https://site.example:8443/oauth/app-callback?code=c",
         true, false, false, Verdict::allow},
        {"wrong scheme is not it", oauth(), "http://site.example/oauth/app-callback?code=c", true,
         false, false, Verdict::allow},
        {"wrong path is not it", oauth(), "https://site.example/oauth/other?code=c", true, false,
         false, Verdict::allow},
        {"custom-scheme redirect taken",
         PageRules{QUrl(QStringLiteral("nimbra-vpn://oauth/callback")), std::nullopt, std::nullopt},
         "nimbra-vpn://oauth/callback?code=c&state=s", true, false, false, Verdict::intercept},
        {"custom-scheme redirect twice dropped",
         PageRules{QUrl(QStringLiteral("nimbra-vpn://oauth/callback")), std::nullopt, std::nullopt},
         "nimbra-vpn://OAuth/callback?code=c", false, false, true, Verdict::dropRepeat},
        {"custom scheme elsewhere still refused",
         PageRules{QUrl(QStringLiteral("nimbra-vpn://oauth/callback")), std::nullopt, std::nullopt},
         "nimbra-vpn://oauth/other?code=c", true, false, false, Verdict::refuse},
        // The dashboard.
        {"dashboard sends back", oauth(), "https://site.example/dashboard", true, false, false,
         Verdict::reloadStart},
        {"below the dashboard too", oauth(), "https://site.example/dashboard/services", true, false,
         false, Verdict::reloadStart},
        {"a longer name is not the dashboard", oauth(), "https://site.example/dashboards", true,
         false, false, Verdict::allow},
        {"dashboard without a redirect has no effect",
         PageRules{std::nullopt, kDashboard, std::nullopt}, "https://site.example/dashboard", true,
         false, false, Verdict::allow},
    };
    for (const PolicyCase& c : cases) {
        const Navigation navigation{QUrl(QString::fromUtf8(c.url)), c.mainFrame, c.newWindow,
                                    Navigation::Kind::link};
        // Streams the row's label, since a failure inside the loop would otherwise not say which
        // row it came from.
        EXPECT_EQ(decide(c.rules, navigation, c.handled), c.expected) << c.what;
        // The way a navigation came (link, redirect, form) does not change the verdict.
        for (const auto kind : {Navigation::Kind::redirect, Navigation::Kind::form}) {
            // A copy keeps address and flags equal, so a differing verdict can only come from the
            // kind.
            Navigation other = navigation;
            other.kind = kind;
            EXPECT_EQ(decide(c.rules, other, c.handled), c.expected) << c.what << " (kind)";
        }
    }
}

// A code is handed out only if the state matches exactly and the code is not empty; the log line
// reports both findings separately, so a mismatch still says whether a code was present.
TEST(WebNavigationTest, RedirectCheckNeedsTheExactStateAndACode) {
    struct Case {
        const char* query;
        // Empty optional means no code may be handed out, which differs from an empty string:
        // "code=" with the right state expects nullopt.
        std::optional<QString> code;
        // Only a fragment of the expected log line, so its other wording may change freely.
        const char* log;
    };
    // Mixed case on purpose: the row with the same letters in lower case must fail, which a
    // comparison ignoring case would let through.
    const QString state = QStringLiteral("k3-Jq_8ZtV0aRwLp2xYcDe");
    const std::vector<Case> cases{
        {"code=a%2Bb&state=k3-Jq_8ZtV0aRwLp2xYcDe", QStringLiteral("a+b"), "code accepted"},
        {"code=&state=k3-Jq_8ZtV0aRwLp2xYcDe", std::nullopt, "state ok, code MISSING"},
        {"code=abc&state=k3-Jq_8ZtV0aRwLp2xYcDf", std::nullopt, "state MISMATCH, code present"},
        {"code=abc&state=k3-jq_8ztv0arwlp2xycde", std::nullopt, "state MISMATCH, code present"},
        {"code=abc", std::nullopt, "state MISMATCH, code present"},
        {"error=access_denied&state=k3-Jq_8ZtV0aRwLp2xYcDe", std::nullopt,
         "state ok, code MISSING"},
        {"", std::nullopt, "state MISMATCH, code MISSING"},
        // One value per name: the first.
        {"state=forged&state=k3-Jq_8ZtV0aRwLp2xYcDe&code=abc", std::nullopt,
         "state MISMATCH, code present"},
        {"state=k3-Jq_8ZtV0aRwLp2xYcDe&code=one&code=two", QStringLiteral("one"), "accepted"},
    };
    for (const Case& c : cases) {
        QUrl url(kRedirect);
        // The rows are already percent-encoded. %2B must stay an escape here, so that
        // checkRedirect itself has to turn a%2Bb into a+b.
        url.setQuery(QString::fromUtf8(c.query), QUrl::StrictMode);
        const RedirectOutcome outcome = checkRedirect(url, state);
        EXPECT_EQ(outcome.code, c.code) << c.query;
        EXPECT_TRUE(outcome.logLine.contains(QLatin1String(c.log)))
            << outcome.logLine.toStdString();
        // The log must not carry the expected state, not even when it matched.
        EXPECT_FALSE(outcome.logLine.contains(state)) << c.query;
        // The code of the mismatch rows: a rejected code must stay out of the log too.
        EXPECT_FALSE(outcome.logLine.contains(QLatin1String("abc"))) << c.query;
    }
}

// Only certain names are listed, and x is not among them. The order is not the address's own:
// state comes before code there, yet [code,state] is expected.
TEST(WebNavigationTest, DescribeNamesQueryItemsButNoValues) {
    EXPECT_EQ(describe(QUrl(
                  QStringLiteral("https://site.example/oauth/app-callback?state=S&x=1&code=C"))),
              QStringLiteral("site.example/oauth/app-callback [code,state]"));
    EXPECT_EQ(
        describe(QUrl(QStringLiteral("https://site.example/auth/success?oauth_url=u&error=e"))),
        QStringLiteral("site.example/auth/success [oauth_url,error]"));
    // With no host a question mark stands in its place, followed by the path; without listed items
    // the brackets are left out.
    EXPECT_EQ(describe(QUrl(QStringLiteral("about:blank"))), QStringLiteral("?blank"));
}

}  // namespace
}  // namespace nimbra::web
