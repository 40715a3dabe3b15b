// A new user's road in the window, with the real web engine: from the landing page, the e-mail,
// the site's sign-in page in the OAuth sheet, Continue there, and the home screen; then, signed
// out, registration with a chosen country, the start page the local service sees, the sign-in
// page it leads to, and the home screen again.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrlQuery>

#include "App/UI/AuthViewModel.hpp"
#include "App/UI/WebSheets/WebPageHost.hpp"
#include "tests/auth_gui/AuthWindowFixture.hpp"

namespace nimbra::app::test {
namespace {

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);

using nimbra::test::keepPicture;
using nimbra::test::shown;

template <typename T>
T* findUnder(QObject* object) {
    if (auto* hit = qobject_cast<T*>(object)) return hit;
    for (QObject* child : object->children())
        if (T* hit = findUnder<T>(child)) return hit;
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems())
            if (T* hit = findUnder<T>(child)) return hit;
    return nullptr;
}

class AuthWebGuiTest : public AuthWindowTest {
protected:
    web::WebPageHost* host() { return findUnder<web::WebPageHost>(quick().contentItem()); }
    // The page in the sheet has loaded `path` and is ready for the test's script.
    bool pageAt(const QString& path) {
        return pumpUntil(
            [&] {
                auto* view = find("webView");
                return view && host() && host()->ready() &&
                       view->property("url").toUrl().path() == path &&
                       !view->property("loading").toBool();
            },
            60s);
    }
    bool clickInPage(const char* selector) {
        QObject* view = find("webView");
        return view && QMetaObject::invokeMethod(
                           view, "runJavaScript",
                           Q_ARG(QString, QStringLiteral("document.querySelector('%1').click()")
                                              .arg(QLatin1String(selector))));
    }
    bool homeShown() {
        // The screens replaced before are deleted later: the earlier home screen goes first.
        return pumpUntil(
                   [&] {
                       QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                       return shown(find("MainWindowView"));
                   },
                   60s) &&
               model->root.phase() == Phase::Main;
    }
};

TEST_F(AuthWebGuiTest, SignInAndRegisterFromTheWindow) {
    open();
    ASSERT_FALSE(HasFailure());
    auto& vm = *model;

    click("authLandingLogin");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authEmailField")); }));
    find("authEmailField")->forceActiveFocus();
    typeText(quick(), "demo@nimbra-vpn.eu");
    click("authSignIn");
    ASSERT_TRUE(pageAt(QStringLiteral("/oauth/authorize")));
    keepPicture(quick().grabWindow(), "auth-web-oauth-sheet.png");
    ASSERT_TRUE(clickInPage("#continue"));
    ASSERT_TRUE(homeShown());
    EXPECT_EQ(vm.session.site().id, "eu");
    keepPicture(quick().grabWindow(), "auth-web-home.png");

    // Signed out, the screen opens at login; registration from there.
    vm.sessionController.logout(false);
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authLogin")); }, 30s));
    pumpUntil([] { return false; }, 500ms);
    click("authLoginRegister");
    ASSERT_TRUE(pumpUntil([&] { return shown(find("authRegister")); }));
    auto* model =
        qobject_cast<AuthViewModel*>(find("AuthView")->property("model").value<QObject*>());
    ASSERT_TRUE(model);
    model->setCountry(QStringLiteral("Cote D'Ivoire"));
    click("authRegisterConfirm");
    ASSERT_TRUE(pageAt(QStringLiteral("/auth/success")));
    const auto starts = service->requests();
    const auto start = std::find_if(starts.begin(), starts.end(),
                                    [](const auto& r) { return r.path == "/auth/success"; });
    ASSERT_NE(start, starts.end()) << starts.size() << " requests";
    EXPECT_EQ(start->query.rfind("embed=1&register=1&oauth_url=", 0), 0u) << start->query;
    EXPECT_TRUE(start->query.ends_with("&country=Cote%20D%27Ivoire")) << start->query;
    const QUrl oauth(QUrlQuery(QString::fromStdString(start->query))
                         .queryItemValue(QStringLiteral("oauth_url"), QUrl::FullyDecoded));
    EXPECT_EQ(oauth.path(), QStringLiteral("/oauth/authorize"));
    keepPicture(quick().grabWindow(), "auth-web-register-start.png");

    ASSERT_TRUE(clickInPage("#continue"));
    ASSERT_TRUE(pageAt(QStringLiteral("/oauth/authorize")));
    ASSERT_TRUE(clickInPage("#continue"));
    ASSERT_TRUE(homeShown());
    EXPECT_EQ(settings->string("currency"), "EUR");
}

}  // namespace
}  // namespace nimbra::app::test
