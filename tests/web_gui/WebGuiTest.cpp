// The embedded pages with the real web engine (offscreen, software rendering) against the local
// service: the e-mail prefill, Continue to one intercepted redirect whose code signs the
// application state in, a forged state, a denied sign-in, a redirect to an application's own
// scheme, the pushState watcher with the dashboard bypass, a refused file: link, a 404 page, a
// page through the service tunnel's proxy, and the session cleared while the engine runs. One
// process and one engine for every case.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include "App/AppServices.hpp"
#include "App/Data/Crypto/Pkce.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/WebSheets/OAuthAttempt.hpp"
#include "App/UI/WebSheets/WebEnvironment.hpp"
#include "App/UI/WebSheets/WebPageHost.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "App/VPN/ServiceTunnelRoute.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/RecordingNotifications.hpp"
#include "tests/fakes/ServiceOptions.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tests/vpn/FakeDaemon.hpp"

namespace nimbra::web {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;

// Everything here has to happen before the application object exists, or, for the graphics API,
// before the first window. A second call returns at once, so each caller can simply ask for the
// application.
void ensureWebApp() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's sandbox cannot start as root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt WebEngine shares its graphics contexts with the scene, and Qt reads this attribute while
    // the application is being constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // QGuiApplication keeps references to argc and argv, so both are static. The application
    // itself is never deleted and lives until the process ends.
    static int argc = 1;
    static char name[] = "web_gui_tests";
    static char* argv[] = {name, nullptr};
    [[maybe_unused]] static auto* app = new QGuiApplication(argc, argv);
}

// Registered while static objects are initialised, so the application is there before the first
// suite's set-up. GoogleTest takes ownership of the Env object.
[[maybe_unused]] const auto* const environment = [] {
    struct Env final : ::testing::Environment {
        void SetUp() override { ensureWebApp(); }
    };
    return ::testing::AddGlobalTestEnvironment(new Env);
}();

// An upstream proxy standing in for the service tunnel's: records each CONNECT, wants the
// credentials, and tunnels to loopback.
class TunnelProxy {
public:
    // Each client's bytes are collected until the request head is complete, then checked, then
    // answered by opening `out` to the target. From there on the two sockets only copy to each
    // other. Port 0 lets the system choose a free one.
    TunnelProxy() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                // `out` is a child of `client` and goes with it. The buffer is no QObject, so the
                // client's destroyed signal has to free it.
                auto* out = new QTcpSocket(client);
                auto* buffer = new QByteArray;
                QObject::connect(client, &QObject::destroyed, [buffer] { delete buffer; });
                QObject::connect(
                    client, &QTcpSocket::readyRead, client, [this, client, out, buffer] {
                        // Once the tunnel stands, the bytes belong to the two ends and are passed
                        // on unread.
                        if (out->state() == QAbstractSocket::ConnectedState) {
                            out->write(client->readAll());
                            return;
                        }
                        *buffer += client->readAll();
                        // Waits for the blank line that ends the head. The second condition keeps
                        // bytes that arrive while `out` is still connecting from being logged or
                        // starting another connection.
                        if (!buffer->contains("\r\n\r\n") ||
                            out->state() != QAbstractSocket::UnconnectedState)
                            return;
                        // Logged before the credentials are looked at, so a refused CONNECT is in
                        // the log too.
                        log.push_back(buffer->left(buffer->indexOf("\r\n")));
                        if (!buffer->contains("Proxy-Authorization: Basic " +
                                              QByteArray("tunnel:pw").toBase64())) {
                            client->write("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
                            client->disconnectFromHost();
                            return;
                        }
                        const QByteArray target = buffer->split(' ').value(1);
                        // The 200 waits for the outgoing connection, because the client takes it
                        // as leave to send data through the tunnel.
                        QObject::connect(out, &QTcpSocket::connected, client, [client] {
                            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                        });
                        QObject::connect(out, &QTcpSocket::readyRead, client,
                                         [client, out] { client->write(out->readAll()); });
                        // This connection and the next pass a close on in both directions, so
                        // neither socket stays open after the other has ended.
                        QObject::connect(out, &QTcpSocket::disconnected, client,
                                         [client] { client->disconnectFromHost(); });
                        QObject::connect(client, &QTcpSocket::disconnected, out,
                                         [out] { out->disconnectFromHost(); });
                        out->connectToHost(QStringLiteral("127.0.0.1"),
                                           target.mid(target.lastIndexOf(':') + 1).toUShort());
                    });
            }
        });
    }
    // The port is the one the system chose; the name and password must match the `tunnel:pw` that
    // the constructor checks for.
    net::LocalProxy proxy() const {
        return {server.serverPort(), QStringLiteral("tunnel"), QStringLiteral("pw")};
    }

    QTcpServer server;
    std::vector<QByteArray> log;
};

// A site that gives every request the same answer.
class FixedSite {
public:
    // The connection stays open after the answer, so the answer itself has to tell the engine
    // where it ends, as by its Content-Length.
    explicit FixedSite(QByteArray answer) : answer_(std::move(answer)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (socket->readAll().contains("\r\n\r\n")) socket->write(answer_);
                });
            }
        });
    }
    QUrl url(const char* path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                        .arg(server_.serverPort())
                        .arg(QLatin1String(path)));
    }

private:
    // Declared before the server and so destroyed after it: the sockets, which are the server's
    // children, are gone before the bytes they send.
    QByteArray answer_;
    QTcpServer server_;
};

// The application state over its real services against the local service, as the sign-in
// screens drive it; no daemon and no service tunnel.
struct SignInState {
    // The options are built inside the initialiser list from `clock`, `secrets` and `dir`, which
    // works only because these members are declared before `services`.
    explicit SignInState(const devservice::DevService& service)
        : services([&] {
              auto options = test::localServiceOptions(clock, secrets, service, dir.path);
              options.machineIdFile = dir.path / "machine-id";
              options.notifications = std::make_shared<test::RecordingNotifications>();
              return options;
          }()),
          model(std::make_unique<app::AppState>(
              services, std::make_shared<vpn::test::FakeDaemon>(clock),
              std::make_shared<vpn::test::FakeDaemonRegistrar>(), app::AppState::Hooks{})) {
        core::ManualClock::settle();
    }
    // The state goes first because it uses the services. They then get time to finish what is in
    // hand, and the events already posted are delivered, before the members are destroyed.
    ~SignInState() {
        model.reset();
        pumpUntil([&] { return services.idle(); });
        QCoreApplication::sendPostedEvents();
    }

    // The order of these members matters: each is built from the ones above it and destroyed
    // before them.
    test::TempDir dir;
    core::ManualClock clock;
    data::MemorySecretStore secrets;
    app::AppServices services;
    std::unique_ptr<app::AppState> model;
};

// Both sheets are always in the scene and idle while `attempt` is null and `request` is empty. The
// tests drive them by setting these two properties on the root by name, so the names here and in
// the fixture must agree.
constexpr const char* kScene = R"(
import QtQuick
import Nimbra.Design
import Nimbra.UI
Item {
    id: root
    property var attempt: null
    property var request: ({})
    OAuthSheet { attempt: root.attempt }
    WebSheet {
        request: root.request
        onDone: root.request = ({})
    }
}
)";

// The engine, the window, the scene and the environment are static and shared by every case, and
// only the attempt belongs to a single one. Each case therefore has to leave the scene without a
// page, which TearDown() sees to.
class WebGuiTest : public test::LocalServiceTest {
protected:
    static void SetUpTestSuite() {
        ensureWebApp();
        LocalServiceTest::SetUpTestSuite();
        storage = std::make_unique<test::TempDir>();
        // The engine's data as it lay before profile folders, which the first page removes.
        for (const char* leftover : {"/Cookies", "/cache/Cache/index"}) {
            const QString path = QString::fromStdString(storage->path.string()) + leftover;
            // The files lie in folders that do not exist yet, for example `cache/Cache` for the
            // second one. EachProfileCachesInItsOwnFolderWhichGoesWithIt checks later that nothing
            // of them is left.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        pages = std::make_unique<vpn::ServicePages>();
        // Installed before the scene is made, so that the first page already finds its services.
        // The callbacks write to static members and capture nothing, which lets them outlast a
        // single test.
        WebEnvironment::instance().install(WebServices{
            .pages = pages.get(),
            .appLog = [](std::string_view line) { appLines.emplace_back(line); },
            .openUrl =
                [](const QUrl& url) {
                    opened.push_back(url);
                    return true;
                },
            .storagePath = QString::fromStdString(storage->path.string()),
        });
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(*engine, nullptr, std::shared_ptr<const data::LocalizationProvider>());
        QQmlComponent component(engine.get());
        // The scene comes from memory; the address only gives it a base and a name for error
        // messages.
        component.setData(kScene, QUrl(QStringLiteral("file:///webscene.qml")));
        window = std::make_unique<QQuickWindow>();
        window->resize(820, 700);
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // This sets the visual parent alone. The object still belongs to `root`, and a plain Item
        // has no size until it is given one.
        root->setParentItem(window->contentItem());
        root->setSize(QSizeF(820, 700));
        window->show();
    }
    // Takes things down in the reverse order of their making: the scene's items before the window
    // that shows them and the engine that created them, and the environment's services after the
    // last page.
    static void TearDownTestSuite() {
        root.reset();
        window.reset();
        engine.reset();
        WebEnvironment::instance().install({});
        LocalServiceTest::TearDownTestSuite();
    }
    // Some tests also call this in the middle, to end one page before the next. The properties are
    // cleared before the attempt is destroyed, so the scene lets go of it first. Running it again
    // with nothing shown does no harm.
    void TearDown() override {
        root->setProperty("attempt", QVariant());
        root->setProperty("request", QVariantMap());
        attempt.reset();
        settle();
    }

    // Until the sheets' pages are gone (their views are deleted later).
    static void settle() {
        pumpUntil(
            [] {
                // Objects given to deleteLater() may not go while events are merely processed from
                // a test body, as no event loop has been returned to. Sending the DeferredDelete
                // events by hand removes them.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !host() && !view();
            },
            10s);
    }

    // Every object under the window, visual children and plain children alike.
    template <typename T>
    static T* findIn(QObject* object, const QString& name = {}) {
        // Searches depth first and returns the first match, the object itself included. An empty
        // name accepts any object of the type.
        if (auto* hit = qobject_cast<T*>(object);
            hit && (name.isEmpty() || object->objectName() == name))
            return hit;
        for (QObject* child : object->children())
            if (T* hit = findIn<T>(child, name)) return hit;
        // An item's visual parent need not be its QObject parent: the scene's root hangs under the
        // window's content item only visually, so children() alone would miss it.
        if (auto* item = qobject_cast<QQuickItem*>(object))
            for (QQuickItem* child : item->childItems())
                if (T* hit = findIn<T>(child, name)) return hit;
        return nullptr;
    }
    // Null while no page is shown. With several pages it would give the first one found, so the
    // tests keep to one at a time.
    static WebPageHost* host() { return findIn<WebPageHost>(window->contentItem()); }
    static QObject* view() {
        return findIn<QObject>(window->contentItem(), QStringLiteral("webView"));
    }

    // True says only that the call reached the view. The script's result does not come back;
    // pageValue() is there for that.
    static bool runInPage(const QString& script) {
        QObject* v = view();
        return v && QMetaObject::invokeMethod(v, "runJavaScript", Q_ARG(QString, script));
    }
    // A value of the page, through its title.
    static QString pageValue(const QString& expression) {
        // The running number keeps an earlier title from being taken for this answer. If the
        // seventh call asks for `document.cookie`, the title becomes `v:7:visit=1`, and cutting
        // off the four characters of the marker leaves `visit=1`.
        const QString marker = QStringLiteral("v:") + QString::number(++serial) + QLatin1Char(':');
        // String() turns every value into text, so a JavaScript null arrives as `null` and not as
        // an empty string.
        runInPage(QStringLiteral("document.title = %1 + String(%2);")
                      .arg(QLatin1Char('"') + marker + QLatin1Char('"'), expression));
        QString title;
        pumpUntil(
            [&] {
                title = view() ? view()->property("title").toString() : QString();
                return title.startsWith(marker);
            },
            5s);
        return title.mid(marker.size());
    }
    // A page that is already up and ready satisfies this at once, so a test that changes pages
    // must first make sure the old one is gone.
    static bool pageReady() {
        return pumpUntil([] { return host() && host()->ready(); }, 20s);
    }
    static void openSheet(const char* id, const std::string& path) {
        root->setProperty(
            "request",
            QVariantMap{{"id", id},
                        {"url", QString::fromStdString(service->roleBase("site-eu") + path)},
                        {"domainLabel", "site"}});
    }
    // The page loaded again in the same view.
    static bool reloaded() {
        // The old page still counts as ready just after the call, so the wait also asks for a
        // higher serial, which shows that a new load has begun.
        const int before = host()->navigationSerial();
        QMetaObject::invokeMethod(view(), "reload");
        return pumpUntil([&] { return host()->navigationSerial() > before && host()->ready(); },
                         20s);
    }

    // The redirect address lies on the local service, where siteRequests() would notice if it were
    // ever loaded.
    data::PkceRequest pkce() const {
        data::SiteConfig site{"eu", service->roleBase("site-eu"),
                              "7c3e5d21-8b4a-4f6c-a2d9-5e1f0b7c8d36",
                              service->roleBase("site-eu") + "/oauth/app-callback"};
        return data::newPkce(site);
    }
    // The fixture owns the attempt and the scene gets a bare pointer, so a test that shows a
    // second one calls TearDown() first. Without `start` the authorisation page is opened. start()
    // is not called here but left to the scene.
    OAuthAttempt& show(data::PkceRequest request, QString email,
                       std::optional<QUrl> start = std::nullopt) {
        attempt = std::make_unique<OAuthAttempt>(
            std::move(request), std::move(email), std::move(start),
            OAuthAttempt::Services{
                .preparePages = [](std::string) -> QCoro::Task<> { co_return; },
                .paymenterBase = [](const std::string&) { return service->roleBase("site-eu"); }});
        root->setProperty("attempt", QVariant::fromValue<QObject*>(attempt.get()));
        return *attempt;
    }
    // Paths are compared whole and without their query, so `/test/pushstate?to=...` counts as
    // `/test/pushstate`.
    std::size_t siteRequests(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : service->requests("site-eu")) n += r.path == path ? 1 : 0;
        return n;
    }

    static inline std::unique_ptr<test::TempDir> storage;
    static inline std::unique_ptr<vpn::ServicePages> pages;
    static inline std::unique_ptr<QQmlEngine> engine;
    static inline std::unique_ptr<QQuickWindow> window;
    static inline std::unique_ptr<QQuickItem> root;
    static inline std::vector<std::string> appLines;
    static inline std::vector<QUrl> opened;
    // Runs on through all tests, so no two pageValue() calls share a marker.
    static inline int serial = 0;
    std::unique_ptr<OAuthAttempt> attempt;
};

TEST_F(WebGuiTest, PrefillThenContinueGivesOneRedirectWhoseCodeSignsTheApplicationIn) {
    SignInState state(*service);
    // The request is made from the application's own site configuration, because the code is later
    // exchanged through that same application state.
    const data::PkceRequest request = data::newPkce(state.services.siteConfig("eu"));
    OAuthAttempt& signIn = show(request, QStringLiteral("demo@nimbra-vpn.eu"));
    QSignalSpy code(&signIn, &OAuthAttempt::codeReceived);
    QSignalSpy cancelled(&signIn, &OAuthAttempt::cancelled);
    ASSERT_TRUE(pageReady());
    EXPECT_EQ(pageValue(QStringLiteral("document.querySelector('#email').value")),
              QStringLiteral("demo@nimbra-vpn.eu"));
    ASSERT_TRUE(runInPage(QStringLiteral("document.querySelector('#continue').click()")));
    // Waits for either signal, so a wrong cancellation shows at once and not after the full 20
    // seconds. The 300 ms that follow leave time for a second signal.
    ASSERT_TRUE(pumpUntil([&] { return code.count() + cancelled.count() > 0; }, 20s));
    pumpUntil([] { return false; }, 300ms);
    ASSERT_EQ(code.count(), 1);
    EXPECT_EQ(cancelled.count(), 0);
    // The redirect address itself was never loaded.
    EXPECT_EQ(siteRequests("/oauth/app-callback"), 0u);

    // As the sign-in screen does with the sheet's code.
    auto exchange = state.model->sessionController.completeOAuth(
        signIn.pkce(), code.at(0).at(0).toString().toStdString());
    // The waiting is done here, where it has a limit; by the time waitFor() runs, the result is
    // ready and it only fetches it.
    ASSERT_TRUE(pumpUntil([&] { return exchange.isReady(); }, 20s));
    EXPECT_EQ(QCoro::waitFor(std::move(exchange)), std::nullopt);
    EXPECT_EQ(state.model->root.phase(), app::RootState::Phase::Main);
    EXPECT_TRUE(state.model->session.signedIn());
    EXPECT_EQ(siteRequests("/oauth/token"), 1u);
}

TEST_F(WebGuiTest, ForgedStateAndDenialEndInCancel) {
    // The page is another attempt's: its redirect carries a state this attempt never made.
    const data::PkceRequest other = pkce();
    // The attempt has its own request but opens the address made for `other`, so the site returns
    // the other request's state.
    OAuthAttempt& forged = show(pkce(), QString(),
                                QUrl(QString::fromStdString(data::authorizeURL(
                                    other, service->roleBase("site-eu"), "demo@nimbra-vpn.eu"))));
    QSignalSpy code(&forged, &OAuthAttempt::codeReceived);
    QSignalSpy cancelled(&forged, &OAuthAttempt::cancelled);
    ASSERT_TRUE(pageReady());
    runInPage(QStringLiteral("document.querySelector('#continue').click()"));
    ASSERT_TRUE(pumpUntil([&] { return cancelled.count() > 0; }, 20s));
    EXPECT_EQ(code.count(), 0);
    // Ends the first attempt, so that pageReady() below cannot be satisfied by its page. `forged`
    // must not be used after this.
    TearDown();

    OAuthAttempt& denied = show(pkce(), QString());
    QSignalSpy deniedCode(&denied, &OAuthAttempt::codeReceived);
    QSignalSpy deniedCancel(&denied, &OAuthAttempt::cancelled);
    ASSERT_TRUE(pageReady());
    runInPage(QStringLiteral("document.querySelector('#cancel').click()"));
    ASSERT_TRUE(pumpUntil([&] { return deniedCancel.count() > 0; }, 20s));
    EXPECT_EQ(deniedCode.count(), 0);
    // Covers both halves: neither the forged state nor the denial led to an exchange.
    EXPECT_EQ(siteRequests("/oauth/token"), 0u);
}

// Nothing can load an address with this scheme, so it has to be caught while the navigation is
// being asked for. It is tried once as an HTTP redirect and once as a navigation started by the
// page's script.
TEST_F(WebGuiTest, ARedirectToAnApplicationsOwnSchemeIsTakenOnce) {
    data::PkceRequest request = pkce();
    request.site.oauthRedirectURI = "nimbra://oauth/callback";
    // Both cases use the same request, so the one state written here is right for each of them.
    const QByteArray back =
        "nimbra://oauth/callback?code=c0de&state=" + QByteArray::fromStdString(request.state);
    const QByteArray script = "<!doctype html><script>location.href='" + back + "'</script>";
    struct Case {
        const char* what;
        QByteArray answer;
    };
    const std::vector<Case> cases{
        {"the site's redirect",
         "HTTP/1.1 302 Found\r\nLocation: " + back + "\r\nContent-Length: 0\r\n\r\n"},
        {"the page's script", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(script.size()) + "\r\n\r\n" + script},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixedSite site(c.answer);
        OAuthAttempt& signIn = show(request, QString(), site.url("/oauth/authorize"));
        QSignalSpy code(&signIn, &OAuthAttempt::codeReceived);
        QSignalSpy cancelled(&signIn, &OAuthAttempt::cancelled);
        ASSERT_TRUE(pumpUntil([&] { return code.count() + cancelled.count() > 0; }, 20s));
        pumpUntil([] { return false; }, 500ms);
        EXPECT_EQ(code.count(), 1);
        EXPECT_EQ(cancelled.count(), 0);
        // Reading the first entry of an empty spy would stop the whole program, while the check
        // above only reports the failure.
        if (code.count() == 1) {
            EXPECT_EQ(code.at(0).at(0).toString(), QStringLiteral("c0de"));
        }
        // Removes the page and the attempt before `site` goes out of scope at the end of this
        // round.
        TearDown();
    }
}

TEST_F(WebGuiTest, AnAddressChangedByPushStateIsCheckedAndTheDashboardNeverShows) {
    const QUrl start(QString::fromStdString(service->roleBase("site-eu") +
                                            "/test/pushstate?to=%2Fdashboard&after_ms=200"));
    show(pkce(), QString(), start);
    // The first request is the ordinary load. The second can only follow once the pushed
    // `/dashboard` address has been noticed and the start page opened again. More may come, as
    // each load can push the address anew.
    ASSERT_TRUE(pumpUntil([&] { return siteRequests("/test/pushstate") >= 2; }, 20s));
    EXPECT_EQ(siteRequests("/dashboard"), 0u);
}

TEST_F(WebGuiTest, AFileLinkIsRefusedAndA404ShowsAtOnce) {
    const std::string base = service->roleBase("site-eu");
    root->setProperty("request", QVariantMap{{"id", "1"},
                                             {"url", QString::fromStdString(base + "/test/links")},
                                             {"domainLabel", "site"}});
    ASSERT_TRUE(pageReady());
    runInPage(QStringLiteral("document.querySelector('#file').click()"));
    // A refusal gives no signal to wait for, so the engine simply gets half a second in which a
    // wrong navigation would show.
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(view()->property("url").toUrl().path(), QStringLiteral("/test/links"));
    EXPECT_TRUE(opened.empty());
    TearDown();

    root->setProperty("request",
                      QVariantMap{{"id", "2"},
                                  {"url", QString::fromStdString(base + "/no/such/page")},
                                  {"domainLabel", "site"}});
    // A page answered with 404 has to become ready like any other, and the heading shows that the
    // site's own error page is on view.
    ASSERT_TRUE(pageReady());
    EXPECT_EQ(pageValue(QStringLiteral("document.querySelector('h1').textContent")),
              QStringLiteral("Page not found"));
}

// A second request while a page is shown replaces the page, not only the header.
TEST_F(WebGuiTest, ANewRequestOverAShownPageLoadsTheNewPage) {
    const std::string base = service->roleBase("site-eu");
    root->setProperty("request", QVariantMap{{"id", "1"},
                                             {"url", QString::fromStdString(base + "/test/links")},
                                             {"domainLabel", "site"}});
    ASSERT_TRUE(pageReady());
    root->setProperty("request",
                      QVariantMap{{"id", "2"},
                                  {"url", QString::fromStdString(base + "/no/such/page")},
                                  {"domainLabel", "site"}});
    // The old page is still ready just after the request changes, so pageReady() alone could pass
    // on it. Waiting for the view's new address first rules that out.
    ASSERT_TRUE(pumpUntil([] {
        return view() && view()->property("url").toUrl().path() == QStringLiteral("/no/such/page");
    }));
    ASSERT_TRUE(pageReady());
    EXPECT_EQ(pageValue(QStringLiteral("document.querySelector('h1').textContent")),
              QStringLiteral("Page not found"));
}

TEST_F(WebGuiTest, APageOpenedThroughTheServiceTunnelGoesThroughItsProxy) {
    TunnelProxy tunnel;
    // The port has to be there before the page is opened, as a page created without one makes no
    // claim.
    pages->setPort(tunnel.proxy());
    const std::string base = service->roleBase("site-eu");
    root->setProperty("request", QVariantMap{{"id", "3"},
                                             {"url", QString::fromStdString(base + "/privacy")},
                                             {"domainLabel", "site"}});
    ASSERT_TRUE(pageReady());
    EXPECT_TRUE(host()->viaServiceTunnel());
    EXPECT_EQ(pages->inUse(), 1);
    EXPECT_EQ(pageValue(QStringLiteral("document.querySelector('h1').textContent")),
              QStringLiteral("Privacy policy"));
    // The page could also have come straight from the local service, so its heading proves nothing
    // about the route. The proxy's log does.
    ASSERT_FALSE(tunnel.log.empty());
    EXPECT_TRUE(tunnel.log.front().startsWith("CONNECT 127.0.0.1:"))
        << tunnel.log.front().toStdString();
    TearDown();
    EXPECT_EQ(pages->inUse(), 0);
    // `pages` is shared by all cases; without this the following ones would still be sent to a
    // proxy that no longer exists.
    pages->setPort(std::nullopt);
}

TEST_F(WebGuiTest, ClearingTheSessionWhileTheEngineRunsDropsItsCookies) {
    openSheet("5", "/privacy");
    ASSERT_TRUE(pageReady());
    runInPage(QStringLiteral("document.cookie = 'visit=1; max-age=3600; path=/'"));
    // Makes sure that the cookie was really set, as otherwise its absence after the clearing would
    // mean nothing.
    ASSERT_EQ(pageValue(QStringLiteral("document.cookie")), QStringLiteral("visit=1"));

    WebEnvironment::instance().clearWebSession();
    // Reloads in the same view, so the check covers a page that was already open when the session
    // was cleared.
    ASSERT_TRUE(reloaded());
    EXPECT_EQ(pageValue(QStringLiteral("document.cookie")), QString());
    const auto requests = service->requests("site-eu");
    ASSERT_FALSE(requests.empty());
    // Looks at what the engine sent in the latest request, since document.cookie does not show
    // cookies hidden from scripts.
    for (const auto& [name, value] : requests.back().headers) {
        EXPECT_NE(name, "Cookie") << value;
    }
}

TEST_F(WebGuiTest, StorageOfOneSignInAttemptIsGoneInTheNext) {
    const QUrl page(QString::fromStdString(service->roleBase("site-eu") + "/privacy"));
    show(pkce(), QString(), page);
    ASSERT_TRUE(pageReady());
    runInPage(QStringLiteral("localStorage.setItem('attempt', '1')"));
    ASSERT_EQ(pageValue(QStringLiteral("localStorage.getItem('attempt')")), QStringLiteral("1"));
    TearDown();

    // As the sign-in flow does before each attempt.
    WebEnvironment::instance().clearWebSession();
    // Opens the same address again. localStorage is kept by origin, so a value left over from the
    // first attempt would be found here.
    show(pkce(), QString(), page);
    ASSERT_TRUE(pageReady());
    EXPECT_EQ(pageValue(QStringLiteral("localStorage.getItem('attempt')")), QStringLiteral("null"));
}

// The files of a disk cache apart from its index, which the engine writes again as it lets go.
QStringList cachedEntries(const QString& cache) {
    QStringList found;
    QDirIterator it(cache, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Leaves out every path with `/index` in it, folders included. A cache folder that no
        // longer exists gives an empty list, just like an emptied one.
        if (!path.contains(QStringLiteral("/index"))) found << path;
    }
    return found;
}

TEST_F(WebGuiTest, EachProfileCachesInItsOwnFolderWhichGoesWithIt) {
    WebEnvironment& web = WebEnvironment::instance();
    const QString storage = web.storagePath();
    openSheet("6", "/privacy");
    ASSERT_TRUE(pageReady());
    // Both paths are read while the page is up, because clearing the session moves the environment
    // on to another folder.
    const QString folder = web.profileFolder();
    const QString cache = web.profileCacheFolder();
    ASSERT_EQ(web.profile()->property("persistentStoragePath").toString(), folder);
    EXPECT_TRUE(cache.startsWith(folder + "/"));
    // The engine writes its cache in the background, so the files may appear some time after the
    // page is ready.
    EXPECT_TRUE(pumpUntil([&] { return !cachedEntries(cache).isEmpty(); }));
    // The list is sorted by name and must match exactly, so it also shows that the old `Cookies`
    // file and `cache` folder made in SetUpTestSuite() are gone.
    EXPECT_EQ(QDir(storage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"profile", "profiles"}));
    TearDown();

    web.clearWebSession();
    // Sends the deferred deletions by hand, as settle() does, so that objects still waiting to be
    // deleted do not hold on to the old folder.
    EXPECT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return cachedEntries(cache).isEmpty();
    })) << cachedEntries(cache).join(' ').toStdString();
    // The next profile has a path of its own, so it never shares files with the one being removed.
    EXPECT_NE(web.profileCacheFolder(), cache);
}

}  // namespace
}  // namespace nimbra::web
