/*
 * Checks the demo sign-in of the headless tool, from the authorize request to the tokens. A PKCE
 * request is made for a site, the site's redirect is read for its code without being followed, and
 * the code is exchanged together with the same request's verifier. The fixture runs the
 * application's own API classes against a local service, and a small fixed server stands in where
 * a reply must be wrong. The last test covers the parsing of the redirect alone, without a
 * network.
 */
#include "tools/nimbra-headless/DemoSignIn.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include "App/Data/ApiOperations.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace nimbra::headless {
namespace {

using data::PkceRequest;
using data::SiteConfig;

using nimbra::test::run;

// A loopback server that answers every request with `answer` as it stands.
class FixedServer {
public:
    explicit FixedServer(QByteArray answer) : answer_(std::move(answer)) {
        // Port 0 lets the system pick a free port, so base() has to read the real one from the
        // server.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The empty line ends the headers of a request, and only then is the answer
                    // sent.
                    if (socket->readAll().contains("\r\n\r\n")) socket->write(answer_);
                });
            }
        });
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }

private:
    // Declared before the server and so destroyed after it, because the socket handlers read these
    // bytes for as long as the server lives.
    QByteArray answer_;
    QTcpServer server_;
};

class DemoSignInTest : public test::LocalServiceTest {
protected:
    // The built-in "eu" site as the application makes it, on the local service's addresses.
    static SiteConfig euSite() {
        const std::string base = service->addresses().siteEu;
        return SiteConfig{"eu", base, "7c3e5d21-8b4a-4f6c-a2d9-5e1f0b7c8d36",
                          base + "/oauth/app-callback"};
    }

    // The order of these members matters: each is built from the ones above it, with the API near
    // the end taking the clock, endpoints, probes and log. Moving one above something it uses
    // would hand it an object not yet built.
    core::ManualClock clock;
    test::TempDir dir;
    std::shared_ptr<data::InMemoryKeyValueStore> settings =
        std::make_shared<data::InMemoryKeyValueStore>();
    data::MemorySecretStore secrets;
    data::AppLog log{secrets, *settings, dir.path / "app-log.enc", clock};
    data::RouteFailureNote failures;
    data::SiteCatalog catalog{settings};
    data::Endpoints endpoints{settings, catalog, service->addresses()};
    data::EndpointProbes probes{endpoints, clock};
    data::Api api{{
        .clock = clock,
        .endpoints = endpoints,
        .probes = probes,
        .log = log,
        .failures = failures,
        .addresses = service->addresses(),
        .tunnel = nullptr,
        .bypass = {},
        .upgradeDemanded = [] {},
        .session = nullptr,
    }};
    data::ApiOperations ops{api, clock};
};

// Works both without an e-mail and with the demo address written with a capital letter.
TEST_F(DemoSignInTest, TheDemoAccountsCodeAndVerifierGiveTokens) {
    const SiteConfig site = euSite();
    for (const std::optional<std::string>& email :
         {std::optional<std::string>(), std::optional<std::string>("Demo@nimbra-vpn.eu")}) {
        SCOPED_TRACE(email.value_or("no e-mail"));
        const PkceRequest pkce = data::newPkce(site);
        const auto code = run(demoAuthorizationCode(clock, pkce, site.paymenterBase, email));
        ASSERT_TRUE(code);

        // The redirect address itself was never asked for.
        const auto seen = service->requests("site-eu");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "/oauth/authorize");

        // The exchange succeeds only if the code belongs to this request's verifier, so it also
        // proves that the right challenge was sent.
        const auto tokens = run(ops.exchangeCode(site, *code, pkce.verifier));
        ASSERT_TRUE(tokens.ok()) << tokens.errorCode();
        EXPECT_FALSE(tokens.value().accessToken.empty());
        EXPECT_FALSE(tokens.value().refreshToken.empty());
        // Clears the recorded requests, so the second round can again expect exactly one.
        service->reset();
    }
}

// Each failure ends in an empty result, whether the site answers with a page, an error or a false
// redirect, or does not answer at all.
TEST_F(DemoSignInTest, NoCodeWithoutTheDemoAccountsRedirect) {
    const SiteConfig site = euSite();
    const PkceRequest pkce = data::newPkce(site);

    // Another address gets the sign-in page, not a redirect.
    EXPECT_FALSE(
        run(demoAuthorizationCode(clock, pkce, site.paymenterBase, "someone@example.org")));

    // A client the site does not know gets a 400 page.
    PkceRequest foreign = pkce;
    // Changed in a copy, so the later checks still use the valid client.
    foreign.site.oauthClientId = "00000000-0000-0000-0000-000000000000";
    EXPECT_FALSE(run(demoAuthorizationCode(clock, foreign, site.paymenterBase, std::nullopt)));

    // A host that sends a code back with another state.
    FixedServer forged(
        "HTTP/1.1 302 Found\r\nLocation: " + QByteArray::fromStdString(site.oauthRedirectURI) +
        "?code=stolen&state=other\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(run(demoAuthorizationCode(clock, pkce, forged.base(), std::nullopt)));

    // Nothing listens.
    QTcpServer closed;
    // Listening and closing again yields a port that was free a moment ago, so the connection is
    // refused.
    closed.listen(QHostAddress::LocalHost, 0);
    const std::string gone = "http://127.0.0.1:" + std::to_string(closed.serverPort());
    closed.close();
    EXPECT_FALSE(run(demoAuthorizationCode(clock, pkce, gone, std::nullopt)));
}

TEST(DemoSignInRedirect, TheCodeIsTakenOnlyFromTheAttemptsOwnRedirect) {
    const PkceRequest pkce{"v", "c", "St-_8", {"eu", "http://h", "id", "http://h/cb"}};
    struct Case {
        const char* location;
        std::optional<std::string> code;
    };
    // The address must match completely, so "/cbx", another host and a relative location all fail.
    // The code is percent-decoded, "a%2Bb" giving "a+b", and a fragment is cut off. An empty code
    // counts as none.
    const std::vector<Case> cases{
        {"http://h/cb?code=abc&state=St-_8", "abc"},
        {"http://h/cb?state=St-_8&code=a%2Bb", "a+b"},
        {"http://h/cb?state=St-_8&code=abc#f", "abc"},
        {"http://h/cb?code=abc&state=other", std::nullopt},
        {"http://h/cb?code=abc", std::nullopt},
        {"http://h/cb?code=abc&state=", std::nullopt},
        {"http://h/cb?error=access_denied&state=St-_8", std::nullopt},
        {"http://h/cb?code=&state=St-_8", std::nullopt},
        {"http://h/cbx?code=abc&state=St-_8", std::nullopt},
        {"http://evil/cb?code=abc&state=St-_8", std::nullopt},
        {"/cb?code=abc&state=St-_8", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(authorizationCodeFromRedirect(pkce, c.location), c.code);
    }
}

}  // namespace
}  // namespace nimbra::headless
