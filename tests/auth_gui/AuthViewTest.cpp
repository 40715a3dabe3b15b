// The sign-in screen in the main window, rendered offscreen over the real state object and the
// local service: its steps and their pictures, the error under the field, the country picker,
// the checking cover, and Russian at the smallest window.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrlQuery>

#include "App/State/Texts.hpp"
#include "App/UI/AuthViewModel.hpp"
#include "App/UI/WebSheets/OAuthAttempt.hpp"
#include "tests/auth_gui/AuthWindowFixture.hpp"
#include "tests/fakes/ReferenceImage.hpp"
#include "tools/nimbra-headless/DemoSignIn.hpp"

namespace nimbra::app::test {
namespace {

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);

using nimbra::test::cutTexts;
using nimbra::test::keepPicture;
using nimbra::test::matchesReference;
using nimbra::test::shown;
using Step = AuthViewModel::Step;

class AuthViewTest : public AuthWindowTest {
protected:
    // Lets the screen settle, keeps its picture and compares it with its reference. A blinking
    // text cursor is hidden first.
    void expectPicture(const QString& name, int ms = 500) {
        for (const char* field : {"authEmailField", "authCountrySearch"})
            if (auto* item = find(field)) item->setProperty("cursorVisible", false);
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
        const QImage image = quick().grabWindow();
        EXPECT_TRUE(keepPicture(image, name + ".png"));
        EXPECT_TRUE(matchesReference(image, name));
    }

    std::string cut() {
        pumpUntil([] { return false; }, 300ms);
        return cutTexts(quick().contentItem(), QRectF(0, 0, quick().width(), quick().height()))
            .join(" | ")
            .toStdString();
    }
};

TEST_F(AuthViewTest, LandingThenLoginWithTheErrorUnderTheField) {
    auto& model = open();
    EXPECT_EQ(find("authLanguageButton")->property("text").toString(),
              QString::fromStdString(services.localization.title()));
    expectPicture("auth-landing-820x700");

    click("authLandingLogin");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authLogin")); }));
    EXPECT_EQ(model.step(), Step::Login);
    EXPECT_FALSE(shown(find("authError")));
    typeText(quick(), "demo@nimbra");
    EXPECT_EQ(model.email(), QStringLiteral("demo@nimbra"));
    QTest::keyClick(&quick(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authError")); }));
    EXPECT_EQ(find("authError")->property("text").toString().toStdString(),
              text("login_email_invalid"));
    const auto border = [&] {
        return QQmlProperty::read(find("authEmailBorder"), "border.color").value<QColor>();
    };
    const QColor errorBorder = border();
    expectPicture("auth-login-error-820x700");

    // One more character: the error and its border go.
    typeText(quick(), "-");
    EXPECT_TRUE(model.authError().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return !shown(find("authError")); }));
    EXPECT_NE(border(), errorBorder);
    // A fault of the service reads its own text, with the normal border.
    for (const auto role : {"backend", "backend-proxy-1", "backend-proxy-2"}) {
        auto refused = answering(role, "GET", "/v1/resolve-site", 500);
        refused.body = R"({"error":{"code":"server_error","message":"scripted"}})";
        refused.contentType = "application/json";
        service->setRules({refused}, true);
    }
    model.setEmail(QStringLiteral("demo@nimbra-vpn.eu"));
    model.signIn();
    ASSERT_TRUE(pumpUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.authError(), QStringLiteral("server_error"));
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authError")); }));
    EXPECT_NE(border(), errorBorder);
    click("authBack");
    EXPECT_TRUE(pumpUntil([&] { return shown(find("authLanding")); }));
}

TEST_F(AuthViewTest, RegisterWithThePickerOpenAndTheChosenCountry) {
    auto& model = open();
    click("authLandingRegister");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authRegister")); }));
    // No region in the test environment: nothing chosen, the button waits.
    model.setCountry({});
    ASSERT_TRUE(pumpUntil([&] { return !find("authRegisterConfirm")->isEnabled(); }));
    EXPECT_DOUBLE_EQ(find("authRegisterConfirm")->opacity(), 0.5);
    EXPECT_EQ(find("authCountryLabel")->property("text").toString().toStdString(),
              text("reg_country_select"));

    click("authCountryField");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authCountryList")); }));
    typeText(quick(), "germ");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authCountry_Germany")); }));
    expectPicture("auth-register-picker-820x700");
    click("authCountry_Germany");
    ASSERT_TRUE(pumpUntil([&] { return !shown(find("authCountryList")); }));
    EXPECT_EQ(model.country(), QStringLiteral("Germany"));
    EXPECT_TRUE(find("authRegisterConfirm")->isEnabled());
    EXPECT_EQ(find("authCountryLabel")->property("text").toString(), QStringLiteral("Germany"));

    // The chosen row carries the checkmark the next time.
    click("authCountryField");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authCountry_Germany")); }));
    EXPECT_TRUE(find("authCountry_Germany")->property("selected").toBool());
    QTest::keyClick(&quick(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !shown(find("authCountryList")); }));

    click("authRegisterBack");
    EXPECT_TRUE(pumpUntil([&] { return shown(find("authLanding")); }));
}

// The exchange of a code waits on the site: the checking cover hides the form until it answers.
TEST_F(AuthViewTest, CheckingCoverWhileTheCodeIsExchanged) {
    QPointer<AuthViewModel> model = &open();
    // The site's pages answer late, so the sheet shows its loader and no page; the sign-in page
    // itself and the token exchange (slow too) answer.
    for (const auto role : {"site-eu", "site-eu-proxy"}) {
        Rule late;
        late.role = role;
        late.delayMs = 4000;
        service->setRules({late, rule(role, "GET", "/oauth/authorize"),
                           delayed(role, "POST", "/oauth/token", 1500)},
                          true);
    }
    model->showLogin();
    model->setEmail(QStringLiteral("demo@nimbra-vpn.eu"));
    model->signIn();
    ASSERT_TRUE(pumpUntil([&] { return model->oauthAttempt() != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return shown(find("oauthSheetLoader")); }));
    const auto pkce = model->oauthRequest()->pkce;
    const auto code = await(headless::demoAuthorizationCode(clock, pkce, pkce.site.paymenterBase,
                                                            "demo@nimbra-vpn.eu"));
    ASSERT_TRUE(code);
    QUrl redirect(QString::fromStdString(pkce.site.oauthRedirectURI));
    redirect.setQuery(QUrlQuery{{"code", QString::fromStdString(*code)},
                                {"state", QString::fromStdString(pkce.state)}});
    model->oauthAttempt()->handleRedirect(redirect);
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authChecking")); }));
    EXPECT_TRUE(shown(find("sessionCheckLoader")));
    EXPECT_FALSE(shown(find("oauthSheetLoader")));
    expectPicture("auth-checking-820x700", 300);
    // The exchange ends in the main phase, which replaces the screen.
    ASSERT_TRUE(pumpUntil([&] { return model.isNull() || !model->verifying(); }, 10s));
    EXPECT_TRUE(pumpUntil([&] { return shown(find("MainWindowView")); }, 10s));
}

// The privacy page of the site in use (what the support log's information asks for) opens over
// the login form, named by its host, and Escape closes it and forgets the request.
TEST_F(AuthViewTest, PrivacyPageOverTheLoginClosesWithEscape) {
    auto& model = open();
    model.showLogin();
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authLogin")); }));
    model.openPrivacy();
    ASSERT_TRUE(pumpUntil([&] { return shown(find("webSheetDomain")); }));
    const auto& request = model.webSheetRequest();
    ASSERT_TRUE(request);
    const QString base = QString::fromStdString(services.endpoints.paymenterBase("eu"));
    EXPECT_EQ(QString::fromStdString(request->url), base + QStringLiteral("/privacy"));
    // The host alone, as the other web sheets show it: no scheme, no port.
    EXPECT_EQ(find("webSheetDomain")->property("text").toString(), QUrl(base).host());
    EXPECT_FALSE(request->prefillEmail);
    for (const QSize size : {QSize(820, 700), QSize(640, 620)}) {
        quick().resize(size);
        pumpUntil([] { return false; }, 300ms);
        keepPicture(quick().grabWindow(),
                    QStringLiteral("auth-privacy-%1x%2.png").arg(size.width()).arg(size.height()));
    }

    QTest::keyClick(&quick(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !shown(find("webSheetDomain")); }));
    EXPECT_FALSE(model.webSheetRequest());
    EXPECT_TRUE(shown(find("authLogin")));
}

// The support log's information page asks for the privacy page: on the sign-in screen it opens
// over the login form (the log pane that also listens is not there).
TEST_F(AuthViewTest, TheSupportLogsPrivacyLinkOpensThePageOverTheLogin) {
    auto& model = open();
    model.showLogin();
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authLogin")); }));
    QQuickItem* view = find("AuthView");
    ASSERT_TRUE(view);
    QQmlComponent component(qmlEngine(view));
    component.setData("import QtQml\nQtObject { signal privacyRequested(); property bool busy }",
                      QUrl());
    std::unique_ptr<QObject> flow(component.create());
    ASSERT_TRUE(flow) << component.errorString().toStdString();
    view->setProperty("supportFlow", QVariant::fromValue(flow.get()));
    QMetaObject::invokeMethod(flow.get(), "privacyRequested");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("webSheetDomain")); }));
    ASSERT_TRUE(model.webSheetRequest());
    EXPECT_TRUE(QString::fromStdString(model.webSheetRequest()->url).endsWith("/privacy"));
    view->setProperty("supportFlow", QVariant());
}

// Sign in and forgot password are disabled while their work runs, which takes the focus from
// them: pressed with Space, the sheet their work opens hands the focus back to them as it closes.
TEST_F(AuthViewTest, TheFocusReturnsToTheButtonWhoseSheetCloses) {
    open();
    click("authLandingLogin");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authLogin")); }));
    typeText(quick(), "demo@nimbra-vpn.eu");
    const struct {
        const char* button;
        int tabs;
        const char* sheet;
    } cases[] = {{"authSignIn", 1, "oauthSheetCancel"}, {"authForgot", 2, "webSheetDomain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        find("authEmailField")->forceActiveFocus();
        for (int i = 0; i < c.tabs; ++i) QTest::keyClick(&quick(), Qt::Key_Tab);
        ASSERT_TRUE(find(c.button)->hasActiveFocus());
        QTest::keyClick(&quick(), Qt::Key_Space);
        ASSERT_TRUE(pumpUntil([&] { return shown(find(c.sheet)); }));
        QTest::keyClick(&quick(), Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !shown(find(c.sheet)); }));
        EXPECT_TRUE(pumpUntil([&] { return find(c.button)->hasActiveFocus(); }, 1s));
        EXPECT_TRUE(find(c.button)->property("visualFocus").toBool());
    }
}

// Russian runs longest: at the smallest window no text of any step is cut.
TEST_F(AuthViewTest, InRussianAtTheSmallestSizeNoTextIsCut) {
    services.localization.set("ru");
    auto& model = open({640, 620});
    EXPECT_EQ(cut(), "");
    model.showLogin();
    model.signIn();
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authError")); }));
    EXPECT_EQ(cut(), "");
    expectPicture("auth-login-ru-640x620");
    model.showRegister();
    model.setCountry(QStringLiteral("Congo, Democratic Republic"));
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authRegister")); }));
    EXPECT_EQ(cut(), "");
    keepPicture(quick().grabWindow(), "auth-register-ru-640x620.png");
}

}  // namespace
}  // namespace nimbra::app::test
