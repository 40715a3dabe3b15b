/*
 * Checks how the DNS fail-over path is put together and probed. The first tests build legs from a
 * port and a list of UUIDs and compare the JSON made from them, then check which addresses a
 * resolver yields. The report test swaps the network for a coroutine that records the hosts it is
 * asked about. The last two run the real HTTPS probe against loopback listeners; they need an
 * application object, and they count threads before the probe so that they can wait for its thread
 * to end.
 */
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "App/VPN/DnsBackup.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/vpn/ConfigTestSupport.hpp"

namespace nimbra::vpn {
namespace {

using data::DnsCatalog;
using data::DnsResolverSpec;
using data::DnsTransport;

// Accepts a 36-character UUID with lower-case hex digits and the version digit 4, which sits at
// index 14, the first character of the third group. The variant digit is not looked at.
bool isLowerUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison covers both mistakes: a letter at index 8 and a dash at index 9 each make
        // the two sides differ.
        if (dash != (text[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        // isxdigit also accepts A to F, so upper case needs its own test. The cast matters in both
        // calls, because a negative char is not a valid argument for them.
        if (std::isupper(static_cast<unsigned char>(text[i]))) return false;
    }
    return text[14] == '4';
}

// Both sets of ids go into one std::set, so the size reaches 4 + 4 = 8 only if no id repeats
// within a set or between the two.
TEST(DnsBackupTest, GeneratedLegsAreFreshEachTime) {
    const auto one = DnsBackup::generate();
    const auto two = DnsBackup::generate();
    // An assertion rather than an expectation, because both optionals are dereferenced below.
    ASSERT_TRUE(one && two);
    EXPECT_GT(one->port, 0);
    ASSERT_EQ(one->uuids.size(), 4u);
    std::set<std::string> all(one->uuids.begin(), one->uuids.end());
    all.insert(two->uuids.begin(), two->uuids.end());
    EXPECT_EQ(all.size(), 8u);
    for (const auto& uuid : all) EXPECT_TRUE(isLowerUuid(uuid)) << uuid;
}

// With two ids the users stop at bootstrap-2: names are given by position and no user is made
// without an id.
TEST(DnsBackupTest, InboundPairsLegsWithTheUuidsThereAre) {
    const DnsBackup legs{5353, {"u1", "u2"}};
    EXPECT_EQ(legs.inbound(), (Json{{"type", "vless"},
                                    {"tag", "dns-backup-in"},
                                    {"listen", "127.0.0.1"},
                                    {"listen_port", 5353},
                                    {"users",
                                     {{{"name", "bootstrap-1"}, {"uuid", "u1"}},
                                      {{"name", "bootstrap-2"}, {"uuid", "u2"}}}}}));
    // The primary remote leg has no UUID here, so nothing is left without fail-over.
    EXPECT_EQ(legs.outbounds("8.8.8.8", false), Json::array());
    // Without fail-over the inbound is left with a single reject rule, so traffic arriving there
    // does not fall through to the route's final outbound.
    EXPECT_EQ(legs.routeRules("8.8.8.8", std::nullopt, "nl-1", false),
              Json::array({Json{{"inbound", {"dns-backup-in"}}, {"action", "reject"}}}));
}

// With fail-over on but no backup address, the four legs must still have a destination: each of
// their rules points at the primary, 9.9.9.9. The fourth leaves through the outbound passed in,
// here "auto". A fifth rule is counted but not examined.
TEST(DnsBackupTest, BackupLegsUseThePrimaryWhenThereIsNoBackup) {
    const DnsBackup legs{5353, {"u1", "u2", "u3", "u4"}};
    const Json rules = legs.routeRules("9.9.9.9", std::nullopt, "auto", true);
    ASSERT_EQ(rules.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rules[i]["override_address"], "9.9.9.9");
    EXPECT_EQ(rules[3]["outbound"], "auto");
}

TEST(DnsBackupTest, AddressesAndFailover) {
    struct Case {
        DnsResolverSpec resolver;
        std::string primary;
        std::optional<std::string> backup;
        bool failover;
        std::vector<std::string> used;
    };
    const DnsResolverSpec single{"one",       "google",     DnsTransport::doh,
                                 {"8.8.8.8"}, std::nullopt, std::nullopt};
    const DnsResolverSpec none{"none", "google", DnsTransport::doh, {}, std::nullopt, std::nullopt};
    const std::vector<Case> cases = {
        {DnsCatalog::spec("cloudflare-doh"), "1.1.1.1", "1.0.0.1", true, {"1.1.1.1", "1.0.0.1"}},
        {DnsCatalog::spec("yandex-dot"), "77.88.8.8", "77.88.8.1", false, {"77.88.8.8"}},
        {single, "8.8.8.8", std::nullopt, false, {"8.8.8.8"}},
        {none, "8.8.8.8", std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        const auto where = DnsBackup::addresses(c.resolver);
        EXPECT_EQ(where.primary, c.primary) << c.resolver.id;
        EXPECT_EQ(where.backup, c.backup) << c.resolver.id;
        EXPECT_EQ(where.failover, c.failover) << c.resolver.id;
        EXPECT_EQ(DnsBackup::usedAddresses(c.resolver), c.used) << c.resolver.id;
    }
}

TEST(DnsBackupTest, ReportLineProbesTheBackupOnlyWhenThePrimaryIsSilent) {
    nimbra::test::ensureApp();
    struct Case {
        const char* resolver;
        std::set<std::string> answering;
        std::string line;
        std::vector<std::string> probed;
    };
    const std::vector<Case> cases = {
        {"yandex-dot", {"77.88.8.8"}, "dns backup address: none for this provider", {}},
        {"google-doh",
         {"8.8.8.8", "8.8.4.4"},
         "dns backup address: standing by (primary answers)",
         {"8.8.8.8"}},
        {"google-doh",
         {"8.8.4.4"},
         "dns: primary resolver did not answer, using the backup",
         {"8.8.8.8", "8.8.4.4"}},
        {"cloudflare-dot", {}, "dns: neither address answers", {"1.1.1.1", "1.0.0.1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> probed;
        // The coroutine reaches its captures through the closure, so the closure must outlive the
        // task. Keeping it in a local and blocking in waitFor ensures that. The host is taken by
        // value and lives in the coroutine's own frame.
        auto probe = [&](QString host) -> QCoro::Task<bool> {
            probed.push_back(host.toStdString());
            co_return c.answering.count(host.toStdString()) > 0;
        };
        const DnsResolverSpec spec = DnsCatalog::spec(c.resolver);
        const std::string line = QCoro::waitFor(DnsBackup::reportLine(spec, probe));
        EXPECT_EQ(line, c.line) << c.resolver;
        EXPECT_EQ(probed, c.probed) << c.resolver;
    }
    const DnsResolverSpec single{"one",       "google",     DnsTransport::doh,
                                 {"8.8.8.8"}, std::nullopt, std::nullopt};
    // The probe here would say yes to any host, yet the line is the one for no backup: with a
    // single address the result does not depend on the network.
    EXPECT_EQ(QCoro::waitFor(DnsBackup::reportLine(
                  single, [](QString) -> QCoro::Task<bool> { co_return true; })),
              "dns backup address: none for this provider");
}

// A certificate for 127.0.0.1 that signs itself, so a test can trust it.
struct LoopbackCertificate {
    QSslCertificate certificate;
    QSslKey key;

    // Builds the key and certificate with OpenSSL and hands them to Qt as PEM text. The Qt objects
    // keep their own data, so the OpenSSL ones are freed at the end. The test asserts that neither
    // result is null before using them.
    LoopbackCertificate() {
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // The version field counts from zero, so 2 means X.509 v3, the version that allows the
        // extensions added below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from one minute ago until one hour ahead, so the certificate is already in force
        // when the handshake starts.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, pkey);
        // This pointer belongs to the certificate: adding an entry changes the subject in place,
        // and the name must not be freed separately.
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject, matching its self-signed form.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // The address is an IP entry rather than a DNS name, because the probe connects by number.
        // CA:TRUE lets the same certificate act as the trust anchor.
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(cert, ext, -1);
            // X509_add_ext stores a copy, so the extension is still ours to free on each turn.
            X509_EXTENSION_free(ext);
        }
        // Signing comes last because the signature covers the fields and extensions set above; a
        // later change would invalidate it.
        X509_sign(cert, pkey, EVP_sha256());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        certificate = QSslCertificate(pem(bio));
        // No cipher is given, so the key is written unencrypted and QSslKey can read it without a
        // passphrase.
        PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        key = QSslKey(pem(bio), QSsl::Ec);
        BIO_free(bio);
        X509_free(cert);
        EVP_PKEY_free(pkey);
    }

    // Copies the text out before resetting, since the pointer refers to the BIO's own buffer. The
    // reset lets one BIO serve twice; without it the second read would return the certificate
    // followed by the key.
    static QByteArray pem(BIO* bio) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray out(data, static_cast<qsizetype>(size));
        (void)BIO_reset(bio);
        return out;
    }
};

// Threads of this process now. A probe's network manager ends its thread when it goes, but the
// thread's TLS state is freed by the thread itself on its way out: a test that ends before that
// reports the state as leaked.
std::size_t dnsProbeThreadCount() {
    // On Linux this directory has one entry per thread of the process.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Polls up to 500 times at 10 ms, about five seconds, and then returns whether or not the count
// has dropped. The baseline must be taken before the probe starts, or its thread would be counted
// in.
void waitForProbeThreadsToEnd(std::size_t before) {
    for (int i = 0; i < 500 && dnsProbeThreadCount() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(DnsBackupTest, HttpsProbeCountsAnErrorStatusAsAnAnswer) {
    nimbra::test::ensureApp();
    const LoopbackCertificate loopback;
    ASSERT_FALSE(loopback.certificate.isNull());
    ASSERT_FALSE(loopback.key.isNull());

    QSslServer server;
    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(loopback.certificate);
    serverTls.setPrivateKey(loopback.key);
    server.setSslConfiguration(serverTls);
    // No port is given, so the system picks a free one, which serverPort() reports to the probe.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray method;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
        while (auto* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &method] {
                const QByteArray head = socket->readAll();
                // Keeps the text before the first space: a request starting with "HEAD /" leaves
                // "HEAD".
                method = head.left(head.indexOf(' '));
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            });
        }
    });

    // The default TLS configuration is shared by the whole process. The old one is kept and put
    // back before the expectations, so tests that run later do not trust the loopback certificate.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(loopback.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const std::size_t threads = dnsProbeThreadCount();
    const bool answered = QCoro::waitFor(
        DnsBackup::httpsAnswers(QStringLiteral("127.0.0.1:%1").arg(server.serverPort())));
    waitForProbeThreadsToEnd(threads);
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_TRUE(answered);
    EXPECT_EQ(method, "HEAD");
}

TEST(DnsBackupTest, HttpsProbeCountsNoAnswerAsFalse) {
    nimbra::test::ensureApp();
    // Text that is no usable host must come back as false; an exception would escape waitFor and
    // fail the test.
    EXPECT_FALSE(QCoro::waitFor(DnsBackup::httpsAnswers("not a host")));
    // A listener that never speaks TLS gives no HTTP answer.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (auto* socket = silent.nextPendingConnection()) socket->write("garbage\r\n\r\n");
    });
    const std::size_t threads = dnsProbeThreadCount();
    EXPECT_FALSE(QCoro::waitFor(
        DnsBackup::httpsAnswers(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()))));
    waitForProbeThreadsToEnd(threads);
}

}  // namespace
}  // namespace nimbra::vpn
