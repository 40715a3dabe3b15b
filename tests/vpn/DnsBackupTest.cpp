#include <set>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

#include "App/VPN/DnsBackup.hpp"
#include "tests/vpn/ConfigTestSupport.hpp"

namespace nimbra::vpn {
namespace {

using data::DnsCatalog;
using data::DnsResolverSpec;
using data::DnsTransport;

bool isLowerUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        if (std::isupper(static_cast<unsigned char>(text[i]))) return false;
    }
    return text[14] == '4';
}

TEST(DnsBackupTest, GeneratedLegsAreFreshEachTime) {
    const auto one = DnsBackup::generate();
    const auto two = DnsBackup::generate();
    ASSERT_TRUE(one && two);
    EXPECT_GT(one->port, 0);
    ASSERT_EQ(one->uuids.size(), 4u);
    std::set<std::string> all(one->uuids.begin(), one->uuids.end());
    all.insert(two->uuids.begin(), two->uuids.end());
    EXPECT_EQ(all.size(), 8u);
    for (const auto& uuid : all) EXPECT_TRUE(isLowerUuid(uuid)) << uuid;
}

TEST(DnsBackupTest, InboundPairsLegsWithTheUuidsThereAre) {
    const DnsBackup legs{5353, {"u1", "u2"}};
    EXPECT_EQ(legs.inbound(), (Json{{"type", "vless"}, {"tag", "dns-backup-in"}, {"listen", "127.0.0.1"},
                                    {"listen_port", 5353},
                                    {"users", {{{"name", "bootstrap-1"}, {"uuid", "u1"}},
                                               {{"name", "bootstrap-2"}, {"uuid", "u2"}}}}}));
    // The primary remote leg has no UUID here, so nothing is left without fail-over.
    EXPECT_EQ(legs.outbounds("8.8.8.8", false), Json::array());
    EXPECT_EQ(legs.routeRules("8.8.8.8", std::nullopt, "nl-1", false),
              Json::array({Json{{"inbound", {"dns-backup-in"}}, {"action", "reject"}}}));
}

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
    const DnsResolverSpec single{"one", "google", DnsTransport::doh, {"8.8.8.8"}, std::nullopt, std::nullopt};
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
    test::ensureApp();
    struct Case {
        const char* resolver;
        std::set<std::string> answering;
        std::string line;
        std::vector<std::string> probed;
    };
    const std::vector<Case> cases = {
        {"yandex-dot", {"77.88.8.8"}, "dns backup address: none for this provider", {}},
        {"google-doh", {"8.8.8.8", "8.8.4.4"}, "dns backup address: standing by (primary answers)", {"8.8.8.8"}},
        {"google-doh", {"8.8.4.4"}, "dns: primary resolver did not answer, using the backup", {"8.8.8.8", "8.8.4.4"}},
        {"cloudflare-dot", {}, "dns: neither address answers", {"1.1.1.1", "1.0.0.1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> probed;
        auto probe = [&](QString host) -> QCoro::Task<bool> {
            probed.push_back(host.toStdString());
            co_return c.answering.count(host.toStdString()) > 0;
        };
        const DnsResolverSpec spec = DnsCatalog::spec(c.resolver);
        const std::string line = QCoro::waitFor(DnsBackup::reportLine(spec, probe));
        EXPECT_EQ(line, c.line) << c.resolver;
        EXPECT_EQ(probed, c.probed) << c.resolver;
    }
    const DnsResolverSpec single{"one", "google", DnsTransport::doh, {"8.8.8.8"}, std::nullopt, std::nullopt};
    EXPECT_EQ(QCoro::waitFor(DnsBackup::reportLine(single, [](QString) -> QCoro::Task<bool> { co_return true; })),
              "dns backup address: none for this provider");
}

TEST(DnsBackupTest, HttpsProbeCountsNoAnswerAsFalse) {
    test::ensureApp();
    EXPECT_FALSE(QCoro::waitFor(DnsBackup::httpsAnswers("not a host")));
    // A listener that never speaks TLS gives no HTTP answer.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (auto* socket = silent.nextPendingConnection()) socket->write("garbage\r\n\r\n");
    });
    EXPECT_FALSE(QCoro::waitFor(DnsBackup::httpsAnswers(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()))));
}

} // namespace
} // namespace nimbra::vpn
