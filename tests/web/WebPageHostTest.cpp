// One page's bookkeeping: the redirect reported once and after the policy's answer, the ready
// check's steps, the failure log, the service-tunnel claim; and the OAuth attempt around it.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTimer>

#include "App/Data/Models/Constants.hpp"
#include "App/UI/WebSheets/OAuthAttempt.hpp"
#include "App/UI/WebSheets/WebEnvironment.hpp"
#include "App/UI/WebSheets/WebPageHost.hpp"
#include "App/VPN/ServiceTunnelRoute.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::web {
namespace {

using test::ensureApp;
using test::pumpUntil;

// Third argument of every allowNavigation() call in these tests, so no other kind of navigation is
// exercised here.
constexpr int kLinkClicked = 0;

// Puts recording services into the process-wide WebEnvironment, so a test reads what its hosts did
// from this fixture's own members. GoogleTest builds a new fixture for each test, so the records
// start empty every time.
class WebPageHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        WebEnvironment::instance().install(WebServices{
            .pages = &pages,
            .appLog = [this](std::string_view line) { appLines.emplace_back(line); },
            .openUrl =
                [this](const QUrl& url) {
                    // Stands in for the desktop's opener. It sits behind the environment's own
                    // checks, so `opened` holds just the addresses that passed them, in order.
                    opened.push_back(url);
                    return true;
                },
            .storagePath = {},
        });
    }
    // The installed callbacks capture `this` and the services point at `pages`; the empty install
    // replaces them before the fixture's members are destroyed.
    void TearDown() override { WebEnvironment::instance().install({}); }

    // Sets the properties first and calls componentComplete() last, the order in which QML
    // completes an object. The caller owns the host, and a test may still set properties such as
    // the e-mail afterwards.
    std::unique_ptr<WebPageHost> oauthHost() {
        auto host = std::make_unique<WebPageHost>();
        host->setStartUrl(QUrl(QStringLiteral("https://site.example/oauth/authorize?x=1")));
        host->setRedirectUri(QStringLiteral("https://site.example/oauth/app-callback"));
        host->setDashboardPrefix(QStringLiteral("https://site.example/dashboard"));
        host->componentComplete();
        return host;
    }

    // Counts the claims of the hosts. It must outlive them, which holds because every host is a
    // local of a test body.
    vpn::ServicePages pages;
    std::vector<std::string> appLines;
    std::vector<QUrl> opened;
};

// The same redirect reaches the host three times, by two questions and one finished load. All
// three are answered with false, yet one signal may come out, and only through the event loop.
TEST_F(WebPageHostTest, RedirectIsReportedOnceAfterThePolicyAnswers) {
    auto host = oauthHost();
    QSignalSpy redirected(host.get(), &WebPageHost::redirected);
    const QUrl back(QStringLiteral("https://site.example/oauth/app-callback?code=c&state=s"));
    EXPECT_FALSE(host->allowNavigation(back, true, kLinkClicked));
    EXPECT_EQ(redirected.count(), 0);  // not yet: after the answer
    // Asked again while the first report is still waiting in the event loop, so a second report
    // queued here would show in the final count.
    EXPECT_FALSE(host->allowNavigation(back, true, kLinkClicked));
    // A page that reaches it without asking (history) is taken too, silently.
    EXPECT_FALSE(host->loadSucceeded(back));
    // The wait ends at the first signal; the extra processEvents() then gives a duplicate the
    // chance to arrive before the exact count.
    ASSERT_TRUE(pumpUntil([&] { return redirected.count() > 0; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(redirected.count(), 1);
    EXPECT_EQ(redirected.at(0).at(0).toUrl(), back);
}

// Two rules that both answer false: a dashboard address leads to startAgain, while an address
// outside the external host is handed to the opener.
TEST_F(WebPageHostTest, DashboardAsksForTheStartAgainAndOutsideLinksGoToTheOpener) {
    auto host = oauthHost();
    QSignalSpy again(host.get(), &WebPageHost::startAgain);
    EXPECT_FALSE(host->allowNavigation(QUrl(QStringLiteral("https://site.example/dashboard")), true,
                                       kLinkClicked));
    ASSERT_TRUE(pumpUntil([&] { return again.count() == 1; }));

    WebPageHost sheet;
    sheet.setExternalHost(QStringLiteral("site.example"));
    sheet.componentComplete();
    // A subdomain counts as inside: pay.site.example stays in the view under the rule
    // site.example, while other.example does not.
    EXPECT_TRUE(sheet.allowNavigation(QUrl(QStringLiteral("https://pay.site.example/x")), true,
                                      kLinkClicked));
    EXPECT_FALSE(
        sheet.allowNavigation(QUrl(QStringLiteral("https://other.example/x")), true, kLinkClicked));
    // A new window is refused even for the sheet's own host: with an external host set it goes to
    // the opener instead of a second view.
    EXPECT_FALSE(sheet.allowNewWindow(QUrl(QStringLiteral("https://site.example/help")), true));
    EXPECT_FALSE(sheet.allowNavigation(QUrl(QStringLiteral("mailto:help@site.example")), true,
                                       kLinkClicked));
    // The checked opener does not pass plain http, nor a file.
    EXPECT_FALSE(
        sheet.allowNavigation(QUrl(QStringLiteral("http://other.example/x")), true, kLinkClicked));
    EXPECT_FALSE(
        sheet.allowNavigation(QUrl(QStringLiteral("file:///etc/hostname")), true, kLinkClicked));
    // Of the six requests to the sheet three arrive here, in the order they were made. The
    // subdomain stayed in the view, and the http and file addresses were stopped before the
    // opener.
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://other.example/x")),
                                         QUrl(QStringLiteral("https://site.example/help")),
                                         QUrl(QStringLiteral("mailto:help@site.example"))}));
}

// One table serves two hosts. Without an external host `loadsHere` is the expected answer; with
// one, every answer is false and the opener's record tells accepted windows from refused ones.
TEST_F(WebPageHostTest, NewWindowsNeedAGestureAndHttp) {
    struct Case {
        const char* url;
        bool gesture;
        bool loadsHere;
    };
    // Without an outside rule an accepted window opens in this view.
    const std::vector<Case> cases{
        {"https://site.example/help", true, true},
        {"http://site.example/help", true, true},
        {"https://site.example/help", false, false},
        {"data:text/html,<h1>phish</h1>", true, false},
        {"data:text/html,<h1>phish</h1>", false, false},
        {"javascript:alert(1)", true, false},
        {"about:blank", true, false},
        {"blob:https://site.example/1", true, false},
        {"file:///etc/hostname", true, false},
        {"mailto:a@site.example", false, false},
    };
    WebPageHost page;
    page.componentComplete();
    for (const Case& c : cases) {
        // The message includes the gesture because some addresses stand in the table twice and
        // differ only in that.
        EXPECT_EQ(page.allowNewWindow(QUrl(QString::fromUtf8(c.url)), c.gesture), c.loadsHere)
            << c.url << " gesture " << c.gesture;
    }
    // With one, an accepted window goes to the checked opener; a refused one never does.
    WebPageHost sheet;
    sheet.setExternalHost(QStringLiteral("site.example"));
    sheet.componentComplete();
    for (const Case& c : cases) {
        EXPECT_FALSE(sheet.allowNewWindow(QUrl(QString::fromUtf8(c.url)), c.gesture)) << c.url;
    }
    // One entry for the whole test: the host without a rule sent nothing out, and of the two
    // windows accepted by the sheet the plain http one is stopped by the opener's check.
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://site.example/help"))}));
}

// Calls openOutside() directly. A link with unwanted parameters is still opened, but only with the
// recipients, `subject` and `body` left in it.
TEST_F(WebPageHostTest, MailGetsOnlyRecipientsSubjectAndBody) {
    auto& environment = WebEnvironment::instance();
    struct Case {
        const char* given;
        const char* passed;
    };
    // In the second case `%26` and `%3D` belong to the body's text. Were they decoded while the
    // query is put together again, `body=x%26attach%3D1` would turn into `body=x` and a separate
    // `attach=1`.
    const std::vector<Case> cases{
        {"mailto:help@site.example", "mailto:help@site.example"},
        {"mailto:a@site.example,b@site.example?subject=Hi%20there&body=x%26attach%3D1",
         "mailto:a@site.example,b@site.example?subject=Hi%20there&body=x%26attach%3D1"},
        {"mailto:a@site.example?attach=/home/u/.ssh/id_rsa&subject=Hi",
         "mailto:a@site.example?subject=Hi"},
        {"mailto:a@site.example?body=b&cc=c@evil.example&bcc=d@evil.example&x-header=1",
         "mailto:a@site.example?body=b"},
        {"mailto:a@site.example?Attachment=%2Fetc%2Fshadow", "mailto:a@site.example"},
    };
    for (const Case& c : cases) {
        // The record lasts for the whole test, so it is emptied to let the size check count this
        // case alone.
        opened.clear();
        EXPECT_TRUE(environment.openOutside(QUrl(QString::fromUtf8(c.given)))) << c.given;
        ASSERT_EQ(opened.size(), 1u) << c.given;
        // Compared fully encoded, since QUrl's default text form would show `%20` as a space and
        // hide a change in the encoding.
        EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), QString::fromUtf8(c.passed)) << c.given;
    }
}

// Drives the check by hand: loadStarted() opens a navigation with its own serial, and
// readyAnswer() takes that serial, the page's answer and the number of the try.
TEST_F(WebPageHostTest, ReadyCheckStepsAndFailures) {
    auto host = oauthHost();
    host->loadStarted();
    // Read after loadStarted(), because each new load makes the earlier serial out of date.
    const int serial = host->navigationSerial();
    EXPECT_FALSE(host->ready());
    EXPECT_EQ(host->readyAnswer(serial, QVariant(false), 0), WebPageHost::Again);
    // Only a Boolean true counts.
    EXPECT_EQ(host->readyAnswer(serial, QVariant(QStringLiteral("true")), 1), WebPageHost::Again);
    // QVariant would convert both 1 and the text "true" to true, so the type has to be checked and
    // not only the converted value.
    EXPECT_EQ(host->readyAnswer(serial, QVariant(1), 2), WebPageHost::Again);
    // The tries are limited: false at try 0 means ask again, but the same false at try 120 gives
    // Ready, so a page that never says true is shown all the same.
    EXPECT_EQ(host->readyAnswer(serial, QVariant(false), 120), WebPageHost::Ready);
    EXPECT_TRUE(host->ready());

    host->loadStarted();
    EXPECT_FALSE(host->ready());
    // An answer for the navigation before is dropped.
    EXPECT_EQ(host->readyAnswer(serial, QVariant(true), 0), WebPageHost::Stale);
    EXPECT_FALSE(host->ready());
    EXPECT_EQ(host->readyAnswer(host->navigationSerial(), QVariant(true), 0), WebPageHost::Ready);

    // Failures show the page; only real ones reach the application log.
    host->loadStarted();
    // This failure and the next stay out of the log for different reasons: here the code is -3
    // with the last argument false, there the last argument is true.
    host->loadFailed(QUrl(), 2, -3, QStringLiteral("aborted"), false);
    EXPECT_TRUE(host->ready());
    host->loadFailed(QUrl(), 2, -2, QStringLiteral("cancelled"), true);
    host->loadFailed(QUrl(), 2, -7, QStringLiteral("timed out"), false);
    host->loadFailed(QUrl(), 6, -105, QStringLiteral("name not resolved"), false);
    // A line holds the name of the error domain and the code, so 2 with -7 becomes
    // `ConnectionErrorDomain -7`. The description passed in is not part of it.
    EXPECT_EQ(appLines,
              (std::vector<std::string>{"web: page failed to load — ConnectionErrorDomain -7",
                                        "web: page failed to load — DnsErrorDomain -105"}));
}

TEST_F(WebPageHostTest, ScriptsFollowTheConfiguration) {
    // Joins the names in list order, so the comparisons below check the order of the scripts as
    // well as which ones are there.
    const auto names = [](const WebPageHost& host) {
        QStringList list;
        for (const QVariant& script : host.userScripts()) {
            list << script.toMap().value(QStringLiteral("name")).toString();
        }
        return list.join(QLatin1Char(' '));
    };
    WebPageHost plain;
    EXPECT_EQ(names(plain), QStringLiteral("viewport"));
    EXPECT_TRUE(plain.prefillScript().isEmpty());
    auto oauth = oauthHost();
    oauth->setPrefillEmail(QStringLiteral("user+tag@x.org"));
    EXPECT_EQ(names(*oauth), QStringLiteral("route-watcher viewport prefill"));
    // The address is expected with its double quotes, that is, as a complete string literal inside
    // the script.
    EXPECT_TRUE(oauth->prefillScript().contains(QLatin1String("\"user+tag@x.org\"")));
}

// The count goes 0, 2, 1, 0: no claim without a port, one for each host made while there is a
// port, and one given back as each host is destroyed.
TEST_F(WebPageHostTest, PagesClaimTheServiceTunnelWhileTheyLive) {
    {
        auto direct = oauthHost();
        EXPECT_FALSE(direct->viaServiceTunnel());
        EXPECT_EQ(pages.inUse(), 0);
    }
    pages.setPort(net::LocalProxy{40123, QStringLiteral("u"), QStringLiteral("p")});
    auto first = oauthHost();
    auto second = oauthHost();
    EXPECT_TRUE(first->viaServiceTunnel());
    EXPECT_EQ(pages.inUse(), 2);
    first.reset();
    EXPECT_EQ(pages.inUse(), 1);
    // The tunnel went away meanwhile: the page still gives back its claim, never below 0.
    pages.setPort(std::nullopt);
    second.reset();
    EXPECT_EQ(pages.inUse(), 0);
}

class OAuthAttemptTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }

    // Gives the site a known host and redirect address, so the tests can compare against fixed
    // text.
    data::PkceRequest pkce() {
        data::SiteConfig site = data::Constants::euSite();
        site.paymenterBase = "https://pay.site.example";
        site.oauthRedirectURI = "https://pay.site.example/oauth/app-callback";
        return data::newPkce(site);
    }
    // preparePages notes the site and then waits 10 ms, which leaves a moment after start() when
    // no page may be open yet. The base address is on another host than the site's, so a test can
    // tell which of the two was used.
    OAuthAttempt::Services services() {
        return {
            .preparePages = [this](std::string site) -> QCoro::Task<> {
                prepared.push_back(site);
                QTimer timer;
                timer.start(10);
                co_await timer;
            },
            .paymenterBase =
                [](const std::string&) { return std::string("https://fallback.example"); },
        };
    }
    std::vector<std::string> prepared;
};

TEST_F(OAuthAttemptTest, OpensTheAuthorisationPageOnTheAnsweringHostOncePrepared) {
    const data::PkceRequest request = pkce();
    OAuthAttempt attempt(request, QStringLiteral("user+tag@x.org"), std::nullopt, services());
    // The domain and the dashboard prefix are known before start() and come from the site's own
    // address, not from the fallback host that the start page uses below.
    EXPECT_EQ(attempt.domain(), QStringLiteral("pay.site.example"));
    EXPECT_EQ(attempt.dashboardPrefix(), QStringLiteral("https://pay.site.example/dashboard"));
    attempt.start();
    EXPECT_TRUE(attempt.startUrl().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return !attempt.startUrl().isEmpty(); }));
    EXPECT_EQ(prepared, std::vector<std::string>{request.site.id});
    EXPECT_EQ(attempt.startUrl().toString(QUrl::FullyEncoded).toStdString(),
              data::authorizeURL(request, "https://fallback.example", "user+tag@x.org"));
    // A plain `+` in a query is commonly read as a space, so `user+tag` has to travel as
    // `user%2Btag`.
    EXPECT_TRUE(attempt.startUrl()
                    .toString(QUrl::FullyEncoded)
                    .endsWith(QLatin1String("&email=user%2Btag%40x.org")));

    QSignalSpy code(&attempt, &OAuthAttempt::codeReceived);
    QSignalSpy cancelled(&attempt, &OAuthAttempt::cancelled);
    QUrl back(QString::fromStdString(request.site.oauthRedirectURI));
    back.setQuery(QStringLiteral("code=abc&state=") + QString::fromStdString(request.state));
    attempt.handleRedirect(back);
    // The first redirect ends the attempt. The repeat and the cancel() after it must add neither a
    // second code nor a cancellation.
    attempt.handleRedirect(back);
    attempt.cancel();
    EXPECT_EQ(code.count(), 1);
    EXPECT_EQ(code.at(0).at(0).toString(), QStringLiteral("abc"));
    EXPECT_EQ(cancelled.count(), 0);
}

TEST_F(OAuthAttemptTest, OverrideAndEarlyCancel) {
    const QUrl registration(QStringLiteral("https://pay.site.example/auth/success?embed=1"));
    OAuthAttempt attempt(pkce(), QString(), registration, services());
    attempt.start();
    ASSERT_TRUE(pumpUntil([&] { return !attempt.startUrl().isEmpty(); }));
    // The override is opened exactly as given, with no authorisation parameters added, but the
    // pages are still prepared first.
    EXPECT_EQ(attempt.startUrl(), registration);
    EXPECT_EQ(prepared.size(), 1u);

    // Closed while the loader shows: cancelled at once, and no page opens afterwards.
    OAuthAttempt early(pkce(), QString(), std::nullopt, services());
    QSignalSpy cancelled(&early, &OAuthAttempt::cancelled);
    early.start();
    early.cancel();
    EXPECT_EQ(cancelled.count(), 1);
    // `prepared` already holds the first attempt's entry, so 2 means that this attempt's
    // preparation began. The 80 ms after it outlast the 10 ms timer, so a page opened late would
    // be seen.
    pumpUntil([&] { return prepared.size() == 2; });
    pumpUntil([] { return false; }, std::chrono::milliseconds(80));
    EXPECT_TRUE(early.startUrl().isEmpty());
    // A forged redirect after the end changes nothing.
    early.handleRedirect(
        QUrl(QStringLiteral("https://pay.site.example/oauth/app-callback?code=x")));
    EXPECT_EQ(cancelled.count(), 1);
}

// Each query lacks one of the two things needed: the first has a code with the wrong state, the
// second the right state without a code. The signals are counted without running the event loop,
// so they must come from within handleRedirect().
TEST_F(OAuthAttemptTest, ForgedStateOrMissingCodeCancels) {
    const data::PkceRequest request = pkce();
    for (const QString& query :
         {QStringLiteral("code=abc&state=forged"),
          QStringLiteral("error=access_denied&state=") + QString::fromStdString(request.state)}) {
        OAuthAttempt attempt(request, QString(), std::nullopt, services());
        QSignalSpy code(&attempt, &OAuthAttempt::codeReceived);
        QSignalSpy cancelled(&attempt, &OAuthAttempt::cancelled);
        QUrl back(QString::fromStdString(request.site.oauthRedirectURI));
        back.setQuery(query);
        attempt.handleRedirect(back);
        EXPECT_EQ(code.count(), 0) << query.toStdString();
        EXPECT_EQ(cancelled.count(), 1) << query.toStdString();
    }
}

}  // namespace
}  // namespace nimbra::web
