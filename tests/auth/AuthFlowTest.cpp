/*
 * Runs the sign-in, registration and password-reset flows of AuthViewModel against a scripted
 * local service. A test builds the view model with screen(), sets the rules the service answers
 * by, starts an action and pumps the event loop until busy() or verifying() clears. The outcome is
 * then read from the view model's error, step and open request, from the log and from the requests
 * the service counted. The catalogue, settings and clock outlive a single view model, which is why
 * SiteResolution clears them by hand between its rows.
 */
#include "App/UI/AuthViewModel.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrlQuery>

#include "App/UI/WebSheets/OAuthAttempt.hpp"
#include "tests/app/AppStateFixture.hpp"
#include "tools/nimbra-headless/DemoSignIn.hpp"

namespace nimbra::app::test {
namespace {

using Step = AuthViewModel::Step;

// Matches the email lookup alone, so a catalogue fetch in the same test still gets the service's
// own answer.
Rule resolveAnswer(const std::string& body) {
    auto out = rule("backend", "GET", "/v1/resolve-site");
    out.status = 200;
    out.body = body;
    out.contentType = "application/json";
    return out;
}

// Without a path the rule names only a role; the reachability case uses that to hold a site
// whatever address is asked for.
Rule hanging(std::string role, std::optional<std::string> path = std::nullopt) {
    Rule out;
    out.role = std::move(role);
    out.path = std::move(path);
    out.action = Rule::Action::hang;
    return out;
}

// Adds the view model and a controllable web-data clearing to the app fixture. The model is made
// on demand, so a test can drop it and start again.
class AuthFlowTest : public AppStateTest {
protected:
    // Makes the model only if there is none, but replaces the view model on every call. A
    // reference from an earlier call is dead afterwards, while the session behind it carries on.
    AuthViewModel& screen(Step step = Step::Landing) {
        if (!model) make();
        auth = std::make_unique<AuthViewModel>(
            AuthViewModel::Services{
                .app = services,
                .session = model->session,
                .sessions = model->sessionController,
                .clearWebSession = [this]() -> QCoro::Task<> {
                    // Counted before the wait, so a test can see that the clearing was reached
                    // while it is still held.
                    ++clears;
                    if (holdClear) co_await holdClear->wait();
                },
                .region = "",
                .firstLanguage = "en",
            },
            step);
        return *auth;
    }
    // Members are destroyed in reverse order, so holdClear would go before auth, whose clearing
    // callback reads it. Dropping auth here turns that order round.
    ~AuthFlowTest() override { auth.reset(); }

    // Starts sign-in and waits until it has settled.
    void signIn(const char* email) {
        // An ASSERT in a helper leaves only the helper, so after a timeout the calling test still
        // runs on to its own checks.
        auth->setEmail(QString::fromUtf8(email));
        auth->signIn();
        ASSERT_TRUE(pumpUntil([&] { return !auth->busy(); }));
    }
    // Gives "none" when no request is open, so a failed comparison prints a readable value and
    // nothing empty is dereferenced.
    std::string siteOfRequest() const {
        return auth->oauthRequest() ? auth->oauthRequest()->pkce.site.id : std::string("none");
    }
    std::size_t catalogueFetches() const { return requestsTo("backend", "GET", "/v1/sites"); }
    // Picks the log lines holding "auth: " after two spaces and cuts off what precedes the tag, so
    // tests compare the text from "auth: " onwards.
    std::vector<std::string> authLines() {
        std::vector<std::string> out;
        for (const auto& line : services.log.lines())
            if (line.find("  auth: ") != std::string::npos)
                out.push_back(line.substr(line.find("auth: ")));
        return out;
    }
    // The catalogue the local service serves, held as if fetched earlier.
    void holdServedCatalogue() {
        std::ifstream in(devservice::DevService::defaultDataDir() / "sites.json");
        const std::string body((std::istreambuf_iterator<char>(in)), {});
        ASSERT_TRUE(services.catalog.adoptBody(body));
    }

    // Null until the first screen() call; signIn() and siteOfRequest() need it set.
    std::unique_ptr<AuthViewModel> auth;
    // Runs of the clearing callback, held ones included.
    int clears = 0;
    // Empty by default, and then the clearing finishes at once. While it has a value, the clearing
    // waits until the test calls set(true).
    std::optional<core::Completion<bool>> holdClear;
};

// Follows one sign-in from the typed address to the main phase: lookup, sheet, redirect, code
// exchange.
TEST_F(AuthFlowTest, TrimmedAddressSignsInThroughTheSheetOnce) {
    auto& vm = screen(Step::Login);
    vm.setEmail(QStringLiteral("  demo@nimbra-vpn.eu\t"));
    vm.signIn();
    // A second press while the lookup runs starts nothing.
    vm.signIn();
    ASSERT_TRUE(pumpUntil([&] { return !vm.busy(); }));
    // The request is already open now, so this third press must start nothing either: one lookup
    // and one clearing are expected for three presses.
    vm.signIn();

    EXPECT_EQ(requestsTo("backend", "GET", "/v1/resolve-site"), 1u);
    EXPECT_EQ(clears, 1);
    const auto resolve = service->requests("backend").front();
    // Decoded fully, because the "@" may travel percent-encoded in the query.
    EXPECT_EQ(QUrlQuery(QString::fromStdString(resolve.query))
                  .queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
              QStringLiteral("demo@nimbra-vpn.eu"));
    ASSERT_TRUE(vm.oauthRequest());
    EXPECT_EQ(vm.oauthRequest()->email, "demo@nimbra-vpn.eu");
    EXPECT_EQ(siteOfRequest(), "eu");
    // Sign-in leaves the start address unset; registration is the flow that fills it in.
    EXPECT_FALSE(vm.oauthRequest()->startURL);
    // Trimming affects what is sent, not what stands in the field.
    EXPECT_EQ(vm.email(), QStringLiteral("  demo@nimbra-vpn.eu\t"));
    EXPECT_EQ(services.endpoints.currentSiteHint(), "eu");
    EXPECT_EQ(authLines(), std::vector<std::string>{
                               "auth: email belongs to the eu site — opening the sign-in page"});

    // The sheet's page approves the demo account; its redirect's code completes the session.
    auto* attempt = vm.oauthAttempt();
    ASSERT_NE(attempt, nullptr);
    attempt->start();
    ASSERT_TRUE(pumpUntil([&] { return !attempt->startUrl().isEmpty(); }));
    // Copied, because handling the redirect below drops the request, and the code has to be
    // obtained and returned with the same PKCE data and state.
    const auto pkce = vm.oauthRequest()->pkce;
    const auto code = await(headless::demoAuthorizationCode(clock, pkce, pkce.site.paymenterBase,
                                                            vm.oauthRequest()->email));
    ASSERT_TRUE(code);
    QUrl redirect(QString::fromStdString(pkce.site.oauthRedirectURI));
    redirect.setQuery(QUrlQuery{{"code", QString::fromStdString(*code)},
                                {"state", QString::fromStdString(pkce.state)}});
    attempt->handleRedirect(redirect);
    // The redirect closes the sheet at once; the exchange of the code runs on under verifying(),
    // so the phase can be checked only after that clears.
    EXPECT_FALSE(vm.oauthRequest());
    EXPECT_EQ(vm.oauthAttempt(), nullptr);
    EXPECT_TRUE(vm.verifying());
    ASSERT_TRUE(pumpUntil([&] { return !vm.verifying(); }));
    EXPECT_EQ(model->root.phase(), Phase::Main);
    EXPECT_TRUE(vm.authError().isEmpty());
}

// Each row pairs a lookup reply and a held or empty catalogue with the chosen site or error, and
// with the number of catalogue downloads it may cost. The replies "ru" and "eu" need no catalogue;
// another first site is looked up there, and a refresh is forced if it is missing, has no desktop
// client or the reply names another version.
TEST_F(AuthFlowTest, SiteResolution) {
    struct Case {
        std::string name;
        std::string reply;
        bool catalogueHeld;
        std::string site;  // or the error code
        std::size_t fetches;
    };
    // Closes the JSON object the rows leave open: {"sites":["kz"] becomes
    // {"sites":["kz"],"sites_version":"2025.03.1"}. The "same version" row expects 0 fetches, so
    // this must stay equal to the version in the served sites.json.
    const std::string version = R"(,"sites_version":"2025.03.1"})";
    const std::vector<Case> cases{
        {"ru anywhere wins", R"({"sites":["eu","ru"])" + version, false, "ru", 0},
        {"ru after a catalogue site", R"({"sites":["kz","ru"])" + version, false, "ru", 0},
        {"eu alone", R"({"sites":["eu"])" + version, false, "eu", 0},
        {"only the first counts", R"({"sites":["br","kz"])" + version, true, "site_unknown", 1},
        {"known site, same version", R"({"sites":["kz"])" + version, true, "kz", 0},
        {"known site, other version", R"({"sites":["kz"],"sites_version":"2099.1"})", true, "kz",
         1},
        {"site the application lacks", R"({"sites":["kz"])" + version, false, "kz", 1},
        {"site without a desktop client", R"({"sites":["br"])" + version, false, "site_unknown", 1},
        {"site no catalogue has", R"({"sites":["zz"]})", false, "site_unknown", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fetch counts are per row: "only the first counts" ends with 1 and the next row expects
        // 0, so the recorded requests have to go.
        service->reset();
        // A fresh state for each case: the forced refresh may run once a minute.
        auth.reset();
        // Goes after auth, which was built on its session. screen() then finds no model and makes
        // a new one.
        model.reset();
        // The stored catalogue is removed as well as the one in memory below; either could spare a
        // later row the fetch it expects.
        settings->remove("site_catalog");
        clock.advance(std::chrono::minutes(2));
        services.catalog.adopt({});
        if (c.catalogueHeld) holdServedCatalogue();
        auto& vm = screen(Step::Login);
        service->setRules({resolveAnswer(c.reply)}, false);
        signIn("someone@example.org");
        // Error codes contain an underscore and site ids do not, so "site_unknown" takes this
        // branch and "kz" the other.
        if (c.site.find('_') != std::string::npos) {
            EXPECT_EQ(vm.authError().toStdString(), c.site);
            EXPECT_FALSE(vm.oauthRequest());
            // Only the newest line is compared, so lines logged by earlier rows do not matter.
            EXPECT_EQ(authLines().back(), "auth: sign-in stopped at the email check — " + c.site);
        } else {
            EXPECT_EQ(siteOfRequest(), c.site);
            EXPECT_TRUE(vm.authError().isEmpty());
        }
        EXPECT_EQ(catalogueFetches(), c.fetches);
    }
}

// The forced refresh is limited by time, not by address: 30 seconds later another address gets the
// same error, and the count stays at 1.
TEST_F(AuthFlowTest, ASecondUnknownSiteWithinAMinuteFetchesNothing) {
    auto& vm = screen(Step::Login);
    service->setRules({resolveAnswer(R"({"sites":["br"]})")}, false);
    signIn("someone@example.org");
    EXPECT_EQ(catalogueFetches(), 1u);
    clock.advance(std::chrono::seconds(30));
    vm.setEmail(QStringLiteral("other@example.org"));
    vm.signIn();
    ASSERT_TRUE(pumpUntil([&] { return !vm.busy(); }));
    EXPECT_EQ(vm.authError(), QStringLiteral("site_unknown"));
    EXPECT_EQ(catalogueFetches(), 1u);
}

// An empty site list alone does not prove the address unknown. The sites are probed too: if one
// answers, the result is "email_not_found", otherwise "network".
TEST_F(AuthFlowTest, NoSiteIsNotFoundWhenASiteAnswersElseANetworkFault) {
    auto& vm = screen(Step::Login);
    service->setRules({resolveAnswer(R"({"sites":[]})")}, false);
    signIn("nobody@example.org");
    EXPECT_EQ(vm.authError(), QStringLiteral("email_not_found"));
    EXPECT_TRUE(vm.fieldHasError());
    EXPECT_EQ(vm.errorText().toStdString(), text("err_email_not_found"));

    // Proxies are closed along with the sites, since an answer by either way would count as
    // reachable. Passing true keeps the earlier rules, so the four closings add up and the empty
    // lookup reply stays.
    for (const auto role : {"site-eu", "site-eu-proxy", "site-ru", "site-ru-proxy"}) {
        Rule closed;
        closed.role = role;
        closed.action = Rule::Action::close;
        service->setRules({closed}, true);
    }
    // The second attempt keeps the first's text until it fails itself.
    vm.signIn();
    EXPECT_EQ(vm.authError(), QStringLiteral("email_not_found"));
    ASSERT_TRUE(pumpUntil([&] { return !vm.busy(); }));
    EXPECT_EQ(vm.authError(), QStringLiteral("network"));
    EXPECT_FALSE(vm.fieldHasError());
    EXPECT_EQ(vm.errorText().toStdString(), text("err_network"));
}

// The direct route and both proxies are closed, so the lookup has no way left to the backend.
TEST_F(AuthFlowTest, AnUnreachableBackendIsANetworkFaultWithItsRouteNote) {
    auto& vm = screen(Step::Login);
    for (const auto role : {"backend", "backend-proxy-1", "backend-proxy-2"})
        service->setRules({closing(role, "GET", "/v1/resolve-site")}, true);
    signIn("demo@nimbra-vpn.eu");
    EXPECT_EQ(vm.authError(), QStringLiteral("network"));
    // Stops here if nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(authLines().empty());
    // rfind with position 0 is a "starts with" test; the note after "network" is left open.
    EXPECT_EQ(authLines().back().rfind("auth: sign-in stopped at the email check — network", 0), 0u)
        << authLines().back();
}

TEST_F(AuthFlowTest, BadAddressesStopBeforeAnything) {
    auto& vm = screen(Step::Login);
    // In turn: nothing typed, no dot after the "@", a space inside, two "@" signs.
    for (const char* typed : {"", "a@b", "a b@c.de", "a@b@c.de"}) {
        vm.setEmail(QString::fromUtf8(typed));
        // Editing clears the error of the round before, so the one checked below comes from this
        // address.
        EXPECT_TRUE(vm.authError().isEmpty());
        vm.signIn();
        EXPECT_EQ(vm.authError(), QStringLiteral("email_required")) << typed;
        EXPECT_FALSE(vm.busy());
        EXPECT_TRUE(vm.fieldHasError());
        EXPECT_EQ(vm.errorText().toStdString(), text("login_email_invalid"));
        // The reset link applies the same address check and starts no lookup.
        vm.openForgotPassword();
        EXPECT_FALSE(vm.busy());
    }
    // The address check comes before both the clearing of web data and the first request.
    EXPECT_EQ(clears, 0);
    EXPECT_TRUE(service->requests("backend").empty());
}

// Each await of the sign-in, held until the test cancels it: the error under the field stays,
// nothing is logged and the buttons come back.
TEST_F(AuthFlowTest, CancelDuringEachAwait) {
    struct Case {
        std::string name;
        std::vector<Rule> rules;
        // Grows once the await is reached.
        std::function<std::size_t()> progress;
    };
    // Clearing and lookup are reached on every valid sign-in. The last two are alternatives: an
    // empty list leads to the probe, a site missing from the catalogue to the refresh.
    const std::vector<Case> cases{
        {"clearing the web data", {}, [&] { return std::size_t(clears); }},
        {"the lookup",
         {hanging("backend", "/v1/resolve-site")},
         [&] { return requestsTo("backend", "GET", "/v1/resolve-site"); }},
        {"the reachability probe",
         {resolveAnswer(R"({"sites":[]})"), hanging("site-eu"), hanging("site-eu-proxy"),
          hanging("site-ru"), hanging("site-ru-proxy")},
         [&] { return service->requests("site-eu").size(); }},
        {"the catalogue refresh",
         {resolveAnswer(R"({"sites":["kz"]})"), delayed("backend", "GET", "/v1/sites", 1500)},
         [&] { return catalogueFetches(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        auth.reset();
        clears = 0;
        auto& vm = screen(Step::Login);
        // A first sign-in that fails puts an error under the field, which the cancelled one must
        // leave alone.
        service->setRules({resolveAnswer(R"({"sites":[]})")}, false);
        signIn("someone@example.org");
        ASSERT_EQ(vm.authError(), QStringLiteral("email_not_found"));
        const auto lines = authLines();

        service->setRules(c.rules, false);
        // Set only after the first sign-in, which would otherwise wait here itself.
        if (c.name == "clearing the web data") holdClear.emplace();
        // The first sign-in has already passed some of these awaits: clears is 1 by now, so the
        // first row waits for 2.
        const std::size_t before = c.progress();
        vm.signIn();
        ASSERT_TRUE(pumpUntil([&] { return c.progress() > before; }));
        ASSERT_TRUE(vm.busy());
        vm.cancelPending();
        // A hung request does not end by itself, so coming back within two seconds shows that the
        // cancel ended the wait.
        ASSERT_TRUE(pumpUntil([&] { return !vm.busy(); }, 2s));
        EXPECT_EQ(vm.authError(), QStringLiteral("email_not_found"));
        EXPECT_FALSE(vm.oauthRequest());
        EXPECT_EQ(authLines(), lines);
        // Release first, then destroy: the callback may still be waiting on this object.
        if (holdClear) holdClear->set(true);
        holdClear.reset();
        service->reset();
        // What was left waiting ends once the service lets go.
        EXPECT_TRUE(pumpUntil([&] { return services.idle(); }, 5s));
        // The slow catalogue download the sign-in stopped waiting for ends on its own.
        if (c.name == "the catalogue refresh") pumpUntil([] { return false; }, 2500ms);
    }
}

// Covers the two unhappy ends of a sheet: closed by the user, which leaves no error, and a code
// the site refuses.
TEST_F(AuthFlowTest, ClosingTheSheetForgetsTheAttemptAndAFailedExchangeReturnsToLogin) {
    auto& vm = screen(Step::Login);
    signIn("demo@nimbra-vpn.eu");
    // A QPointer turns null when its object is deleted, so the test can watch the attempt go.
    QPointer<web::OAuthAttempt> first = vm.oauthAttempt();
    ASSERT_TRUE(first);
    first->cancel();
    EXPECT_FALSE(vm.oauthRequest());
    EXPECT_EQ(vm.oauthAttempt(), nullptr);
    EXPECT_TRUE(vm.authError().isEmpty());
    ASSERT_TRUE(pumpUntil([&] {
        // Objects given to deleteLater() may stay alive while a test pumps events by hand, so
        // their deletion is delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return first.isNull();
    }));

    // Registration's sheet: a code the site refuses brings the login form back with its text.
    vm.showRegister();
    vm.setCountry(QStringLiteral("Germany"));
    vm.registerOnSite();
    ASSERT_TRUE(pumpUntil([&] { return vm.oauthAttempt() != nullptr; }));
    // The state is the genuine one, so the forged code is what gets refused in the exchange.
    const auto state = vm.oauthRequest()->pkce.state;
    QUrl redirect(QString::fromStdString(vm.oauthRequest()->pkce.site.oauthRedirectURI));
    redirect.setQuery(QUrlQuery{{"code", "forged"}, {"state", QString::fromStdString(state)}});
    vm.oauthAttempt()->handleRedirect(redirect);
    ASSERT_TRUE(vm.verifying());
    ASSERT_TRUE(pumpUntil([&] { return !vm.verifying(); }));
    // The flow began on the registration step, so this is a real change of step.
    EXPECT_EQ(vm.step(), Step::Login);
    EXPECT_EQ(vm.authError(), QStringLiteral("invalid_grant"));
    EXPECT_NE(model->root.phase(), Phase::Main);
}

// The reset page needs the site but no sign-in, so the lookup runs and the web data stays
// untouched.
TEST_F(AuthFlowTest, ForgotPasswordOpensTheResetPageOfTheSite) {
    auto& vm = screen(Step::Login);
    vm.setEmail(QStringLiteral(" demo@nimbra-vpn.ru "));
    vm.openForgotPassword();
    ASSERT_TRUE(pumpUntil([&] { return !vm.busy(); }));
    ASSERT_TRUE(vm.webSheetRequest());
    const std::string base = services.endpoints.paymenterBase("ru");
    EXPECT_EQ(vm.webSheetRequest()->url, base + "/password/request?embed=1");
    EXPECT_EQ(vm.webSheetRequest()->domainLabel, "127.0.0.1");  // the host alone
    EXPECT_EQ(vm.webSheetRequest()->prefillEmail, "demo@nimbra-vpn.ru");
    EXPECT_EQ(clears, 0);
    vm.closeWebSheet();
    EXPECT_TRUE(vm.webSheet().isEmpty());

    // A failed lookup shows its code and opens nothing; a cancelled one reads "unknown".
    service->setRules({resolveAnswer(R"({"sites":["br"]})")}, false);
    vm.openForgotPassword();
    ASSERT_TRUE(pumpUntil([&] { return !vm.busy(); }));
    EXPECT_EQ(vm.authError(), QStringLiteral("site_unknown"));
    service->setRules({hanging("backend", "/v1/resolve-site")}, false);
    vm.openForgotPassword();
    // Counts the lookups of the whole test: the successful one, the "br" one and this held one
    // make 3.
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("backend", "GET", "/v1/resolve-site") == 3; }));
    vm.cancelPending();
    ASSERT_TRUE(pumpUntil([&] { return !vm.busy(); }, 2s));
    // Here a cancel replaces the earlier "site_unknown", whereas a cancelled sign-in keeps the old
    // text.
    EXPECT_EQ(vm.authError(), QStringLiteral("unknown"));
    EXPECT_FALSE(vm.webSheetRequest());
}

// Follows a typed address and a country into the registration request, first for the eu site and
// then for ru.
TEST_F(AuthFlowTest, RegistrationStartAddressPerCountry) {
    auto& vm = screen();
    vm.setEmail(QStringLiteral("  new@example.org "));
    vm.showLogin();
    vm.registerFromLogin();
    EXPECT_EQ(vm.step(), Step::Register);
    EXPECT_EQ(vm.pendingRegisterEmail(), "new@example.org");

    vm.setCountry(QStringLiteral("Cote D'Ivoire"));
    vm.registerOnSite();
    ASSERT_TRUE(pumpUntil([&] { return vm.oauthRequest().has_value(); }));
    const auto& request = *vm.oauthRequest();
    EXPECT_EQ(request.email, "new@example.org");
    EXPECT_EQ(request.pkce.site.id, "eu");
    ASSERT_TRUE(request.startURL);
    const QUrl start(QString::fromStdString(*request.startURL));
    EXPECT_EQ(start.path(), QStringLiteral("/auth/success"));
    EXPECT_TRUE(request.startURL->ends_with("&country=Cote%20D%27Ivoire")) << *request.startURL;
    const QUrlQuery query(start);
    // Decoding the value once must give back the exact authorisation address of this request,
    // which proves it was encoded exactly once.
    EXPECT_EQ(
        query.queryItemValue("oauth_url", QUrl::FullyDecoded).toStdString(),
        data::authorizeURL(request.pkce, services.endpoints.paymenterBase("eu"), std::nullopt));
    // The currency setting follows the chosen site: EUR for eu here, RUB for ru below.
    EXPECT_EQ(settings->string("currency"), "EUR");
    EXPECT_EQ(clears, 1);

    // Russia's site gets no country; the address typed on landing is not carried.
    vm.backFromRegister();
    EXPECT_FALSE(vm.pendingRegisterEmail());
    vm.showRegister();
    vm.setCountry(QStringLiteral("Russian Federation"));
    vm.registerOnSite();
    ASSERT_TRUE(pumpUntil([&] { return vm.oauthRequest()->pkce.site.id == "ru"; }));
    EXPECT_EQ(vm.oauthRequest()->email, "");
    EXPECT_EQ(vm.oauthRequest()->startURL->find("country="), std::string::npos);
    EXPECT_EQ(services.endpoints.currentSiteHint(), "ru");
    EXPECT_EQ(settings->string("currency"), "RUB");
}

TEST_F(AuthFlowTest, StepsAndTheLoginStartAfterASignOut) {
    auto& vm = screen();
    vm.showLogin();
    vm.signIn();
    ASSERT_EQ(vm.authError(), QStringLiteral("email_required"));
    // Any edit drops the old error, even to another bad address. The next press fails again, so
    // back() has an error to clear.
    vm.setEmail(QStringLiteral("x"));
    EXPECT_TRUE(vm.authError().isEmpty());
    vm.signIn();
    vm.back();
    EXPECT_EQ(vm.step(), Step::Landing);
    EXPECT_TRUE(vm.authError().isEmpty());
    // Blanks trim to nothing, so no address is carried into registration.
    vm.setEmail(QStringLiteral("   "));
    vm.registerFromLogin();
    EXPECT_FALSE(vm.pendingRegisterEmail());

    // The flag lives in the session and is used up once: the next screen to appear moves from
    // Landing to Login and clears it, so the third stays on Landing.
    model->session.setAuthStartAtLogin(true);
    auth.reset();
    auto& next = screen();
    next.appeared();
    EXPECT_EQ(next.step(), Step::Login);
    EXPECT_FALSE(model->session.authStartAtLogin());
    auth.reset();
    auto& third = screen();
    third.appeared();
    EXPECT_EQ(third.step(), Step::Landing);
}

}  // namespace
}  // namespace nimbra::app::test
