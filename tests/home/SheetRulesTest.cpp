// The sheets' rules as tables: the server rows and what a tap on each does, the obfuscation
// row, the merged notifications, and where a server-given link opens.

#include <gtest/gtest.h>

#include "App/UI/LinkOpening.hpp"
#include "App/UI/NotificationsSheetModel.hpp"
#include "App/UI/PortHoppingSheetModel.hpp"
#include "App/UI/ServerSheetModel.hpp"

namespace nimbra::app {
namespace {

// Only the locked label has an entry here. The other texts come back as their own keys, which is
// why the tests expect strings such as "server_auto" and "notif_renewal_due".
const data::TableLocalization lockedTexts("en", {{"a11y_server_locked", "%@, locked"}}, {});

// The id doubles as the name, so a row can be traced back to its server by either. The outbound is
// stored as raw text and need not be valid JSON, and an unset lock stays distinct from an explicit
// false.
data::ServerEntry server(std::string id, std::string outbound,
                         std::optional<std::string> protocol = std::nullopt,
                         std::optional<bool> locked = std::nullopt) {
    data::ServerEntry entry;
    entry.id = id;
    entry.name = id;
    entry.country = "SE";
    entry.outbound.data = std::move(outbound);
    entry.protocolName = std::move(protocol);
    entry.locked = locked;
    return entry;
}

// Returns an optional so that the result has the type the sheet rules take and can stand in one
// list beside an absent subscription.
std::optional<data::SubscriptionResponse> with(std::vector<data::ServerEntry> servers) {
    data::SubscriptionResponse subscription;
    subscription.servers = std::move(servers);
    return subscription;
}

const std::string vless = R"({"type":"vless","server":"a.example","server_port":443,"uuid":"u"})";

TEST(SheetRulesTest, WithoutServersTheAutomaticRowStandsAloneAndChosen) {
    // No subscription at all and a subscription with an empty server list have to give the same
    // single row.
    for (const auto& subscription : {std::optional<data::SubscriptionResponse>{}, with({})}) {
        const auto rows = serverSheetRows(std::nullopt, subscription, true, lockedTexts);
        ASSERT_EQ(rows.size(), 1u);
        // The automatic row is the one without an id, matching the empty selection that means
        // Automatic.
        EXPECT_FALSE(rows[0].id);
        EXPECT_EQ(rows[0].name, "server_auto");
        EXPECT_EQ(rows[0].subtitle, "server_auto_subtitle");
        EXPECT_EQ(rows[0].trailing, "checkmark");
        EXPECT_FALSE(rows[0].divider);
        // Choosing Automatic again only closes the sheet.
        EXPECT_EQ(serverChoice(rows[0]), ServerChoice::Keep);
    }
}

TEST(SheetRulesTest, ServerRowsShowTypeLockAndCheckmark) {
    // Four ways a server can arrive: an outbound type that disagrees with the protocol field, an
    // outbound object without a type, an outbound that is not JSON, and a usable outbound with the
    // lock set. The middle two leave the lock unset, yet their rows are expected to be locked
    // because no type can be read from the outbound.
    const auto subscription =
        with({server("v", vless, "trojan"), server("no-type", "{}", "unavailable"),
              server("proto", "not json", "shadowsocks"), server("locked", vless, {}, true)});
    struct Case {
        std::optional<std::string> selected;
        // Changes only what a tap on a locked row does, Subscribe or Nothing; the lock itself is
        // drawn either way.
        bool canSubscribe;
        std::vector<std::string> trailing;  // automatic first
        std::vector<ServerChoice> choices;
    };
    // Both lists run in row order, with Automatic at index 0 and the servers at 1 to 4. In the
    // last case no row has a checkmark, since the chosen server shows its lock instead.
    const std::vector<Case> cases{
        {std::nullopt,
         true,
         {"checkmark", "", "lock", "lock", "lock"},
         {ServerChoice::Keep, ServerChoice::Select, ServerChoice::Subscribe,
          ServerChoice::Subscribe, ServerChoice::Subscribe}},
        // The chosen row keeps the tunnel; a locked chosen row shows the lock, not the check.
        {"v",
         true,
         {"", "checkmark", "lock", "lock", "lock"},
         {ServerChoice::Select, ServerChoice::Keep, ServerChoice::Subscribe,
          ServerChoice::Subscribe, ServerChoice::Subscribe}},
        {"locked",
         false,
         {"", "", "lock", "lock", "lock"},
         {ServerChoice::Select, ServerChoice::Select, ServerChoice::Nothing, ServerChoice::Nothing,
          ServerChoice::Nothing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.value_or("automatic"));
        const auto rows = serverSheetRows(c.selected, subscription, c.canSubscribe, lockedTexts);
        ASSERT_EQ(rows.size(), 5u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].trailing, c.trailing[i]);
            EXPECT_EQ(serverChoice(rows[i]), c.choices[i]);
            EXPECT_EQ(rows[i].divider, i > 0);
        }
        // Row 4 is the server "locked". It still counts as selected when chosen, although its
        // trailing icon does not say so. An empty selection compares unequal to the string, so the
        // first case expects false.
        EXPECT_EQ(rows[4].selected, c.selected == "locked");
    }

    const auto rows = serverSheetRows(std::nullopt, subscription, true, lockedTexts);
    // The outbound's type wins over the protocol field.
    EXPECT_EQ(rows[1].subtitle, "Vless");
    // An open row's spoken label is its name and subtitle, here "v, Vless".
    EXPECT_EQ(rows[1].a11yLabel, rows[1].name + ", Vless");
    // The protocol value "unavailable" is not shown as a subtitle. The spoken label then comes
    // from the table's pattern, giving "no-type, locked".
    EXPECT_EQ(rows[2].subtitle, "");
    EXPECT_EQ(rows[2].a11yLabel, rows[2].name + ", locked");
    // With an outbound that cannot be parsed the protocol field is the fallback, shown with a
    // capital first letter.
    EXPECT_EQ(rows[3].subtitle, "Shadowsocks");
    EXPECT_EQ(rows[3].country, "SE");
}

TEST(SheetRulesTest, TheObfuscationRowNeedsANamedType) {
    // Only the first server has a non-empty string as its obfs type. The others cover an empty
    // string, no obfs object, a number and text that does not parse; each must give no row rather
    // than an error.
    const auto subscription = with(
        {server("salamander", R"({"type":"hysteria2","obfs":{"type":"salamander"}})"),
         server("empty", R"({"type":"hysteria2","obfs":{"type":""}})"),
         server("plain", R"({"type":"hysteria2"})"),
         server("number", R"({"type":"hysteria2","obfs":{"type":3}})"), server("broken", "{")});
    EXPECT_EQ(obfsType(std::string("salamander"), subscription), "Salamander");
    // "missing" is the id of no server in the subscription, so a selection that has gone stale
    // also gives no row.
    for (const char* id : {"empty", "plain", "number", "broken", "missing"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(obfsType(std::string(id), subscription), std::nullopt);
    }
    EXPECT_EQ(obfsType(std::nullopt, subscription), std::nullopt);
    EXPECT_EQ(obfsType(std::string("salamander"), std::nullopt), std::nullopt);
}

// The creation time stays text, as notificationRows has to parse it; the notices it is merged with
// already carry a time point.
data::CabinetNotification message(std::int64_t id, std::string createdAt,
                                  std::optional<std::string> url = std::nullopt) {
    data::CabinetNotification out;
    out.id = id;
    out.title = "message " + std::to_string(id);
    out.createdAt = std::move(createdAt);
    out.url = std::move(url);
    return out;
}

TEST(SheetRulesTest, NotificationsMergeNewestFirstAndKeepTheirOrderOnEqualDates) {
    // The same instant as "2025-03-07T12:00:00Z" in the messages below, so two notices and two
    // messages tie.
    const auto noon =
        std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours(12);
    const std::vector<data::AppNotification> notices{
        {"early", "notif_no_sub", noon - std::chrono::hours(1), false},
        {"same-a", "notif_renewal_due", noon, true},
        {"same-b", "notif_unpaid_invoice", noon, false},
    };
    const std::vector<data::CabinetNotification> messages{
        message(1, "2025-03-07T12:00:00Z", "https://pay.example/x"),
        message(2, "not a date"),
        message(3, "2025-03-07T13:00:00Z"),
        message(4, "2025-03-07T12:00:00Z"),
    };
    const auto rows = notificationRows(notices, messages, lockedTexts);
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    // By time: message 3 at 13:00, the four entries at 12:00, the early notice at 11:00, then the
    // message whose date does not parse. Within the tie the notices precede the messages and each
    // group keeps its input order. The prefixes tell a notice's id from a message's.
    EXPECT_EQ(ids, (std::vector<std::string>{"c:3", "l:same-a", "l:same-b", "c:1", "c:4", "l:early",
                                             "c:2"}));
    EXPECT_EQ(rows[1].title, "notif_renewal_due");
    EXPECT_TRUE(rows[1].read);
    EXPECT_FALSE(rows[1].link);
    EXPECT_TRUE(rows[3].link);
    EXPECT_FALSE(rows[6].date);
    EXPECT_TRUE(notificationRows({}, {}, lockedTexts).empty());
}

TEST(SheetRulesTest, OnlyThePaymentHostOpensInsideTheApplication) {
    using Target = LinkTarget;
    struct Case {
        QString link;
        QString base;
        Target target;
    };
    const QString base = QStringLiteral("https://pay.example.com");
    // The whole host is compared, ignoring letter case and port. A host that merely begins with
    // the payment host is a different one and goes to the browser. Plain http is refused even on
    // the payment host, so the scheme is decided before the host.
    const std::vector<Case> cases{
        {"https://pay.example.com/invoice/7", base, Target::InApp},
        {"https://pay.example.com:8443/x", base, Target::InApp},
        {"https://PAY.example.com/x", base, Target::InApp},
        {"https://news.example.com/post", base, Target::Browser},
        {"https://pay.example.com.evil.net/", base, Target::Browser},
        // A base that does not parse or has no host matches nothing.
        {"https://pay.example.com/x", "not a url", Target::Browser},
        {"https://pay.example.com/x", "", Target::Browser},
        {"http://pay.example.com/x", base, Target::Refused},
        {"javascript:alert(1)", base, Target::Refused},
        {"file:///etc/passwd", base, Target::Refused},
        {"https:///no-host", base, Target::Refused},
        {"https://", base, Target::Refused},
        {"", base, Target::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString() + " on " + c.base.toStdString());
        const auto decision = decideLink(c.link, c.base);
        EXPECT_EQ(decision.target, c.target);
        // A refused link reports no host, while the other two targets must report one.
        EXPECT_EQ(decision.host.isEmpty(), c.target == Target::Refused);
    }
}

}  // namespace
}  // namespace nimbra::app
