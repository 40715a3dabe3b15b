/*
 * Tests a local HTTP proxy that lets chosen hosts be reached outside the tunnel: the rules,
 * inbound and outbound that describe it, its random tokens and port, and the vault that keeps its
 * credentials in a secret store. The vault also hands out two network sessions, an ordinary one
 * and a probe, both built from the credentials in force, so replacing or clearing the credentials
 * changes what it returns. The last test runs a real proxy and destination on loopback to see what
 * a session does when it is refused.
 */
#include <set>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/BypassCredentials.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "Shared/Qt/Clock.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/vpn/ConfigTestSupport.hpp"

namespace nimbra::vpn {
namespace {

using Credentials = ControlBypass::Credentials;

// Writes fail while removals still work, as when the keyring refuses one item's new value.
class WriteRefusingSecrets final : public data::SecretStore {
public:
    Lookup find(std::string_view service, std::string_view account) override {
        return memory.find(service, account);
    }
    bool store(std::string_view service, std::string_view account, std::string_view data) override {
        // The flag is tested first, so a refused write never reaches the inner store and an
        // earlier item stays there until it is removed.
        return !refuseWrites && memory.store(service, account, data);
    }
    bool remove(std::string_view service, std::string_view account) override {
        return memory.remove(service, account);
    }

    data::MemorySecretStore memory;
    bool refuseWrites = false;
};

class ControlBypassTest : public ::testing::Test {
protected:
    // Waiting on a network coroutine runs a Qt event loop, which needs an application object.
    void SetUp() override { nimbra::test::ensureApp(); }

    // Reads the raw item past the vault, to show what was stored and not what the vault makes of
    // it.
    std::optional<std::string> storedItem() const {
        return secrets->item(BypassCredentials::secretService, BypassCredentials::secretAccount);
    }

    // The vault is built from this store and the clock, so both must be declared before it.
    std::shared_ptr<data::MemorySecretStore> secrets = std::make_shared<data::MemorySecretStore>();
    core::Clock& clock = core::Clock::system();
    BypassCredentials vault{*secrets, clock};
    // The two sets differ in port, name and password, so a session kept from the wrong set shows
    // up in a comparison.
    const Credentials first{41000, "Ab3dEf6hIj9k", "Zx8cVb7nMq6wEr5tYu4iOp3aSd2fGh1j"};
    const Credentials second{41001, "Bb3dEf6hIj9k", "Yx2yDe4lDo2zMm3jIn1mMf6aSt4vMr0u"};
};

TEST_F(ControlBypassTest, StripPort) {
    // Brackets mark an IPv6 host and a single colon marks a port. "2001:db8::2" has several colons
    // and no brackets, so it is a bare address and its last group must not be taken for a port.
    const std::pair<const char*, const char*> cases[] = {
        {"api.example.com:443", "api.example.com"}, {"[2001:db8::1]:8443", "2001:db8::1"},
        {"[2001:db8::1]", "2001:db8::1"},           {"198.51.100.7", "198.51.100.7"},
        {"198.51.100.7:80", "198.51.100.7"},        {"2001:db8::2", "2001:db8::2"},
        {"api.example.com", "api.example.com"},
    };
    for (const auto& [host, stripped] : cases)
        EXPECT_EQ(ControlBypass::stripPort(host), stripped) << host;
}

TEST_F(ControlBypassTest, RulesListOnlyTheKindsOfHostsGiven) {
    // The reject rule closes the list. With rules tried in order, a listed host meets the route
    // rule first, and whatever else enters by this inbound is refused.
    const Json reject{{"inbound", {"control-bypass"}}, {"action", "reject"}};
    const Json route{
        {"inbound", {"control-bypass"}}, {"action", "route"}, {"outbound", "control-direct"}};

    Json names = route;
    // Ports are stripped but order and repeats are kept, so "a.example:443" and "a.example" give
    // two equal entries.
    names["domain"] = {"a.example", "b.example", "a.example"};
    EXPECT_EQ(ControlBypass::rules({"a.example:443", "b.example", "a.example"}),
              Json::array({names, reject}));

    Json addresses = route;
    // An address becomes a range of one host, /32 for IPv4 and /128 for IPv6. ":80" has no host
    // before its port and adds nothing, and with no names given the "domain" key is absent, not
    // empty.
    addresses["ip_cidr"] = {"10.1.2.3/32", "fe80::1/128"};
    EXPECT_EQ(ControlBypass::rules({"10.1.2.3:8080", "[fe80::1]:443", ":80"}),
              Json::array({addresses, reject}));
}

// Audit fault: hosts that name no address ("", "[]:443", ":443") used to leave a route rule
// without "domain" or "ip_cidr", which matches every destination: the proxy would then send all
// traffic around the tunnel. Such hosts are skipped, and a route rule never goes out without its
// destination filter.
TEST_F(ControlBypassTest, HostsWithoutAnAddressAreSkippedAndNoRuleRoutesEverything) {
    const Json reject{{"inbound", {"control-bypass"}}, {"action", "reject"}};
    const Json route{
        {"inbound", {"control-bypass"}}, {"action", "route"}, {"outbound", "control-direct"}};

    // With no usable host only the reject rule remains, so the inbound lets nothing out.
    for (const std::vector<std::string>& hosts :
         {std::vector<std::string>{}, std::vector<std::string>{""},
          std::vector<std::string>{"[]:443"},
          std::vector<std::string>{"", "[]", ":443", "[]:80"}}) {
        const Json rules = ControlBypass::rules(hosts);
        EXPECT_EQ(rules, Json::array({reject})) << Json(hosts).dump();
        EXPECT_TRUE(ControlBypass::destinations(hosts).empty()) << Json(hosts).dump();
    }

    Json named = route;
    named["domain"] = {"api.example"};
    named["ip_cidr"] = {"10.1.2.3/32"};
    // Names and addresses share one route rule, and the hosts without an address leave no trace in
    // either list.
    EXPECT_EQ(ControlBypass::rules({"", "[]:443", "api.example:443", "10.1.2.3"}),
              Json::array({named, reject}));
    // Every route rule the bypass emits carries a destination filter.
    for (const Json& rule : ControlBypass::rules({"[]", "x.example"})) {
        if (rule["action"] == "route") {
            EXPECT_TRUE(rule.contains("domain") || rule.contains("ip_cidr")) << rule.dump();
        }
    }
}

TEST_F(ControlBypassTest, InboundAndOutbound) {
    // The inbound's tag is the one the rules match on, and the outbound's tag is the one the route
    // rule names. These texts must agree across the three functions, or the rules would point at
    // nothing.
    EXPECT_EQ(ControlBypass::inbound(first),
              (Json{{"type", "http"},
                    {"tag", "control-bypass"},
                    {"listen", "127.0.0.1"},
                    {"listen_port", 41000},
                    {"users", {{{"username", first.username}, {"password", first.password}}}}}));
    EXPECT_EQ(ControlBypass::outbound(), (Json{{"type", "direct"}, {"tag", "control-direct"}}));
}

TEST_F(ControlBypassTest, TokensAreAlphanumericOfTheAskedLength) {
    std::set<std::string> seen;
    std::set<char> characters;
    for (int i = 0; i < 200; ++i) {
        const std::string token = ControlBypass::token(12);
        ASSERT_EQ(token.size(), 12u);
        for (const char c : token) {
            // isalnum is defined only for values of unsigned char and EOF, so a plain char, which
            // may be negative, has to be cast first.
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
            characters.insert(c);
        }
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200u);
    // The alphabet has 26 + 26 + 10 = 62 characters. 200 tokens of 12 give 2400 draws, about 39
    // for each character, so one that never appears points to a gap in the alphabet and not to
    // chance.
    EXPECT_EQ(characters.size(), 62u);
    EXPECT_EQ(ControlBypass::token(32).size(), 32u);
    EXPECT_EQ(ControlBypass::token(0), "");
}

TEST_F(ControlBypassTest, FreePortCanBeBoundOnLoopback) {
    const auto port = ControlBypass::freePort();
    ASSERT_TRUE(port);
    EXPECT_GT(*port, 0);
    // A real bind shows that the port is free and that freePort no longer holds it itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(*port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(ControlBypassTest, CredentialsLiveInTheSecretStoreWhileSet) {
    EXPECT_FALSE(vault.active());
    vault.setActive(first);
    EXPECT_EQ(vault.active(), first);
    ASSERT_TRUE(storedItem());
    EXPECT_EQ(Json::parse(*storedItem()),
              (Json{{"port", 41000}, {"username", first.username}, {"password", first.password}}));

    vault.setActive(second);
    EXPECT_EQ(vault.active(), second);
    // The second set replaces the stored item, so the count stays at 1.
    EXPECT_EQ(secrets->itemCount(), 1u);

    vault.setActive(std::nullopt);
    EXPECT_FALSE(vault.active());
    EXPECT_FALSE(storedItem());
}

TEST_F(ControlBypassTest, UnreadableOrUnwritableCredentialsCountAsNone) {
    // Three ways to be unreadable: an object without the fields, a port given as text, and bytes
    // that are not JSON. Each must read as no credentials, without an exception.
    for (const char* bytes :
         {"{}", R"({"port": "1", "username": "u", "password": "p"})", "garbage"}) {
        secrets->store(BypassCredentials::secretService, BypassCredentials::secretAccount, bytes);
        EXPECT_FALSE(vault.active()) << bytes;
        EXPECT_FALSE(vault.session()) << bytes;
    }

    secrets->setFailLookups(true);
    EXPECT_FALSE(vault.active());
    EXPECT_FALSE(vault.probeSession());
}

TEST_F(ControlBypassTest, AFailedWriteLeavesNoEarlierCredentialsBehind) {
    const auto refusing = std::make_shared<WriteRefusingSecrets>();
    // Hides the fixture's vault, so that this test writes to the refusing store.
    BypassCredentials vault{*refusing, clock};
    vault.setActive(first);
    refusing->refuseWrites = true;
    vault.setActive(second);
    // The earlier set is out of date once a new one was asked for, so a failed write must also
    // remove it. This is why the fake refuses writes but still lets removals through.
    EXPECT_FALSE(vault.active());
    EXPECT_EQ(refusing->memory.itemCount(), 0u);
}

TEST_F(ControlBypassTest, SessionsUseTheAuthenticatedProxyAndAreKeptPerCredentials) {
    EXPECT_FALSE(vault.session());
    EXPECT_FALSE(vault.probeSession());

    vault.setActive(first);
    const auto session = vault.session();
    ASSERT_TRUE(session);
    const net::LocalProxy firstProxy{41000, QString::fromStdString(first.username),
                                     QString::fromStdString(first.password)};
    EXPECT_EQ(session->proxy(), firstProxy);
    EXPECT_EQ(session->timeouts().idle, std::chrono::milliseconds(12000));
    EXPECT_EQ(session->timeouts().total, net::timeouts::bypassApi.total);
    // While the credentials stand, the same session object is returned.
    EXPECT_EQ(vault.session(), session);

    const auto probe = vault.probeSession();
    ASSERT_TRUE(probe);
    EXPECT_NE(probe, session);
    EXPECT_EQ(probe->proxy(), firstProxy);
    // The probe gives up much sooner, after 1 s idle or 1.5 s in total against 12 s idle, so it
    // cannot share the ordinary session.
    EXPECT_EQ(probe->timeouts().idle, std::chrono::milliseconds(1000));
    EXPECT_EQ(probe->timeouts().total, std::chrono::milliseconds(1500));
    EXPECT_EQ(vault.probeSession(), probe);

    vault.setActive(second);
    const auto renewed = vault.session();
    ASSERT_TRUE(renewed);
    // New credentials replace both sessions. The old ones still carry the first set's proxy, so
    // returning them would send the wrong port and name.
    EXPECT_NE(renewed, session);
    ASSERT_TRUE(renewed->proxy());
    EXPECT_EQ(renewed->proxy()->port, 41001);
    const auto renewedProbe = vault.probeSession();
    ASSERT_TRUE(renewedProbe);
    EXPECT_NE(renewedProbe, probe);
    EXPECT_EQ(renewedProbe->proxy()->username.toStdString(), second.username);

    vault.setActive(std::nullopt);
    EXPECT_FALSE(vault.session());
    EXPECT_FALSE(vault.probeSession());
}

// A proxy that refuses every request: the session offers its credentials once and then gives up,
// and the request never goes to its destination directly.
TEST_F(ControlBypassTest, RefusedCredentialsFailTheRequestInsteadOfRetryingOrGoingDirect) {
    QTcpServer proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost));
    QList<QByteArray> requests;
    QObject::connect(&proxy, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = proxy.nextPendingConnection()) {
            // The socket is also the context object, so the handler is dropped when the socket is
            // destroyed.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests] {
                const QByteArray head = socket->readAll();
                if (!head.contains("\r\n\r\n")) return;
                requests.append(head);
                // The 407 status with a Basic challenge asks the client for proxy credentials. A
                // length of 0 tells it that no body follows, so it does not wait for one.
                socket->write(
                    "HTTP/1.1 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"bypass\"\r\nContent-Length: 0\r\n\r\n");
            });
        }
    });
    QTcpServer destination;
    ASSERT_TRUE(destination.listen(QHostAddress::LocalHost));

    // Uses the test proxy's own port, so the vault's session connects to it.
    vault.setActive(Credentials{proxy.serverPort(), "user12chars0", "p"});
    const auto session = vault.session();
    ASSERT_TRUE(session);
    net::Request request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/ping").arg(destination.serverPort()));
    const net::Result result = QCoro::waitFor(session->send(request));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, net::ErrorCode::userAuthenticationRequired);
    // Two requests are allowed because a client may first ask without credentials and offer them
    // after the challenge. A third would mean that refused credentials were tried again.
    ASSERT_LE(requests.size(), 2);
    ASSERT_GE(requests.size(), 1);
    // A request to an HTTP proxy carries the full URL in its first line, where a direct one would
    // carry only "/ping".
    EXPECT_TRUE(requests.back().startsWith("GET " + request.url.toEncoded()));
    EXPECT_TRUE(requests.back().contains("Proxy-Authorization: Basic " +
                                         QByteArray("user12chars0:p").toBase64()));
    // The destination does listen, so a direct attempt would have succeeded and left a connection
    // waiting here.
    EXPECT_FALSE(destination.hasPendingConnections());
}

}  // namespace
}  // namespace nimbra::vpn
