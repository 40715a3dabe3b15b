/*
 * Checks the two kinds of messages the notice centre holds: notices it derives from the
 * subscription data, and cabinet messages it polls from the backend. The helpers first build
 * scripted replies and subscription data; the tests then call the centre and compare what it
 * shows, what it posts to the desktop and what it stores. The stores opened in the tests work on
 * the same settings as the state object, so they can both prepare and inspect its data. Where a
 * reply is delayed, the test looks at the state, or changes the account, between request and
 * reply.
 */
#include <ctime>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/Stores/CabinetNotificationStore.hpp"
#include "App/Data/Stores/NotificationLog.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::app {
namespace {

using namespace test;

// The key under which cursor and cache are kept: the site's id, a colon and the email in lower
// case.
constexpr const char* demoOwner = "eu:demo@nimbra-vpn.eu";

// The base of the scripted replies below: a rule for one role, method and path with a JSON body.
Rule json(std::string role, std::string method, std::string path, std::string body) {
    auto out = rule(std::move(role), std::move(method), std::move(path));
    out.body = std::move(body);
    out.contentType = "application/json";
    return out;
}

// The unread count and the latest id are given apart from the list, so a test can tell whether the
// centre uses the server's numbers or counts for itself.
Rule messages(const Json& list, std::int64_t unread, std::int64_t latest, int delayMs = 0) {
    auto out = json("backend", "GET", "/v1/notifications",
                    Json{{"notifications", list},
                         {"unread_count", unread},
                         {"latest_id", latest},
                         {"has_more", false}}
                        .dump());
    out.delayMs = delayMs;
    return out;
}

// The delay opens the window in which only the local count is shown; unread is the number that
// should replace it.
Rule readReply(std::int64_t unread, int delayMs) {
    auto out = json("backend", "POST", "/v1/notifications/read",
                    Json{{"marked", 0}, {"unread_count", unread}}.dump());
    out.delayMs = delayMs;
    return out;
}

// The title carries tags and an ampersand, to show that text is passed on as received. A message
// counts as unread when it has no read_at.
Json message(std::int64_t id, bool read = false) {
    Json out{{"id", id},
             {"title", "Title <b>" + std::to_string(id) + "</b> & more"},
             {"body", "Body " + std::to_string(id)},
             {"created_at", "2025-03-17T12:05:02Z"}};
    if (read) out["read_at"] = "2025-03-18T00:00:00Z";
    return out;
}

// Fills in the fields common to these tests; the keys in extra are added at the top level and
// replace those of the same name.
data::SubscriptionResponse subscription(Json extra) {
    Json json{{"updated_at", "2025-03-17T12:00:00Z"}, {"servers", Json::array()}};
    json.update(extra);
    return data::SubscriptionResponse::decode(json);
}

std::vector<std::string> noticeIds(const AppState& vm) {
    std::vector<std::string> ids;
    for (const auto& notice : vm.notices.notifications()) ids.push_back(notice.id);
    return ids;
}

// Null when the id is not there. The pointer leads into the centre's list, so it is fetched anew
// for each check and not kept across a rebuild.
const data::AppNotification* notice(const AppState& vm, std::string_view id) {
    for (const auto& n : vm.notices.notifications())
        if (n.id == id) return &n;
    return nullptr;
}

// As above, for the messages from the backend.
const data::CabinetNotification* cabinetMessage(const AppState& vm, std::int64_t id) {
    for (const auto& m : vm.notices.cabinetNotifications())
        if (m.id == id) return &m;
    return nullptr;
}

// The centre's unreadCount also includes the cabinet messages; this counts the derived notices
// alone.
qint64 unreadNotices(const AppState& vm) {
    return std::count_if(vm.notices.notifications().begin(), vm.notices.notifications().end(),
                         [](const auto& n) { return !n.read; });
}

using NoticesTest = AppStateTest;

// Three causes hold at once: 100 of 100 MB used, 6 devices where 5 are allowed, and a renewal
// invoice. The invoice number is part of the notice id, so another invoice gives another notice.
TEST_F(NoticesTest, NoticesFollowTheTableStayAfterTheirCauseAndKeepTheirReadMark) {
    auto& vm = make();
    QSignalSpy unread(&vm.notices, &NoticeCentre::unreadCountChanged);
    vm.account.setSubscriptionData(subscription({
        {"devices", {{"count", 6}, {"limit", 5}}},
        {"renewal", {{"invoice_id", "42"}, {"amount", 5}, {"currency", "EUR"}}},
        {"plan", {{"is_trial", true}, {"traffic_limit_mb", 100}, {"traffic_used_mb", 100}}},
    }));

    vm.notices.rebuildNotifications();
    // Notices found in the same rebuild keep the order of the rules, with the traffic limit first.
    EXPECT_EQ(noticeIds(vm),
              (std::vector<std::string>{"traffic_limit", "devices_over", "renewal_42"}));
    EXPECT_EQ(notice(vm, "traffic_limit")->titleKey, "gate_traffic_title");
    EXPECT_EQ(notice(vm, "devices_over")->titleKey, "gate_devices_over_title");
    EXPECT_EQ(notice(vm, "renewal_42")->titleKey, "notif_renewal_due");
    EXPECT_EQ(vm.notices.unreadCount(), 3);
    // Three new notices, but one signal for the whole rebuild.
    EXPECT_EQ(unread.count(), 1);

    // The causes still hold and their ids are already listed, so nothing is added twice.
    vm.notices.rebuildNotifications();
    EXPECT_EQ(vm.notices.notifications().size(), 3u);

    vm.notices.markNotificationRead("renewal_42");
    EXPECT_TRUE(notice(vm, "renewal_42")->read);
    EXPECT_EQ(vm.notices.unreadCount(), 2);
    // From here on nothing changes: a notice already read and an unknown id must both stay without
    // a signal.
    const auto seen = unread.count();
    vm.notices.markNotificationRead("renewal_42");
    vm.notices.markNotificationRead("unknown");
    EXPECT_EQ(unread.count(), seen);

    // Every cause ends and a new invoice waits: the new notice comes first, the old ones stay.
    clock.advance(60s);
    // The new data names none of the earlier causes, which proves that a notice outlives its
    // cause.
    vm.account.setSubscriptionData(subscription(
        {{"unpaid_invoice", {{"invoice_id", "7"}, {"amount", 20}, {"currency", "EUR"}}}}));
    vm.notices.rebuildNotifications();
    EXPECT_EQ(noticeIds(vm), (std::vector<std::string>{"unpaid_7", "traffic_limit", "devices_over",
                                                       "renewal_42"}));
    EXPECT_EQ(notice(vm, "unpaid_7")->titleKey, "notif_unpaid_invoice");
    EXPECT_TRUE(notice(vm, "renewal_42")->read);
    // What is shown is also what was saved, in the same order and with the read marks.
    EXPECT_EQ(data::NotificationLog(*settings).load(), vm.notices.notifications());
}

// The log holds 50 notices. The stored ones run from old_0, an hour old, to old_49, 50 hours old;
// one more in front drops old_49 and leaves old_48 last.
TEST_F(NoticesTest, ANewNoticePushesTheOldestOutOfAFullLog) {
    std::vector<data::AppNotification> stored;
    for (int i = 0; i < 50; ++i)
        stored.push_back(
            {"old_" + std::to_string(i), "k", clock.now() - std::chrono::hours(i + 1), true});
    // Saved before the state object is made, so that it starts with a full log.
    data::NotificationLog(*settings).save(stored);
    auto& vm = make();
    vm.account.setSubscriptionData(
        subscription({{"renewal", {{"invoice_id", "1"}, {"amount", 5}, {"currency", "EUR"}}}}));

    vm.notices.rebuildNotifications();

    ASSERT_EQ(vm.notices.notifications().size(), 50u);
    EXPECT_EQ(vm.notices.notifications().front().id, "renewal_1");
    EXPECT_EQ(vm.notices.notifications().back().id, "old_48");
    // The stored notices are all marked read, so only the new one counts.
    EXPECT_EQ(vm.notices.unreadCount(), 1);
}

TEST_F(NoticesTest, TheOwnerIsTheSiteAndTheLowerCasedEmailAndWithoutOneNothingIsPolled) {
    struct Case {
        std::string email;
        std::optional<std::string> owner;
    };
    for (const auto& c : {Case{"Demo@Nimbra-VPN.EU", demoOwner}, Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.email);
        // The account's own reply decides the email, and with it whether there is an owner.
        service->setRules(
            {json("site-eu", "GET", "/api/me",
                  Json{{"email", c.email}, {"first_name", "A"}, {"last_name", "D"}}.dump())},
            false);
        // Requests add up over both rounds, so each round compares with its own start.
        const auto polls = requestsTo("backend", "GET", "/v1/notifications");

        auto& vm = signedIn();

        EXPECT_EQ(vm.notices.cabinetOwner(), c.owner);
        // With an owner the start-up polls once; without one no request is sent, as there would be
        // no key to keep the result under.
        EXPECT_EQ(requestsTo("backend", "GET", "/v1/notifications"), polls + (c.owner ? 1 : 0));
    }
}

TEST_F(NoticesTest, TheFirstPollForAnOwnerAnnouncesNothingAndSetsTheCursor) {
    auto& vm = signedIn();  // start-up polls once

    // Two of the messages are unread, yet none is posted: without a cursor, old messages cannot be
    // told from new ones.
    EXPECT_TRUE(notifications->posted.empty());
    EXPECT_EQ(vm.notices.cabinetNotifications().size(), 4u);
    EXPECT_EQ(vm.notices.cabinetUnread(), 2);
    data::CabinetNotificationStore store(*settings);
    // The cursor is set all the same, so the next poll announces only what lies above 304.
    EXPECT_EQ(store.cursor(demoOwner), 304);
    EXPECT_EQ(store.cached(demoOwner), vm.notices.cabinetNotifications());
    for (const auto& request : service->requests("backend")) {
        if (request.path == "/v1/notifications") {
            EXPECT_EQ(request.query, "limit=50");
        }
    }
}

// With the cursor at 100, the unread messages above it are 101 to 105. The newest three are 103,
// 104 and 105, posted from the oldest to the newest; 106 is newer but already read.
TEST_F(NoticesTest, TheThreeNewestUnreadMessagesAboveTheCursorAreAnnouncedInOrder) {
    auto& vm = signedIn();
    // Leaves the polls awaited below as the only ones.
    vm.refresh.stopPolling();
    data::CabinetNotificationStore store(*settings);
    // Replaces the cursor that the start-up poll had set. The centre takes it from the settings at
    // the next poll.
    store.save(demoOwner, 100, {});
    Json list = Json::array({message(106, true)});
    // Newest first, down to 99, so the list also holds messages at and below the cursor.
    for (int id = 105; id >= 99; --id) list.push_back(message(id));
    service->setRules({messages(list, 7, 106)}, false);

    await(vm.notices.pollCabinetNotifications());

    ASSERT_EQ(notifications->posted.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto id = std::to_string(103 + i);
        const auto& posted = notifications->posted[i];
        EXPECT_EQ(posted.identifier, "cabinet_" + id);
        EXPECT_EQ(posted.title, "Title <b>" + id + "</b> & more");  // as received
        EXPECT_EQ(posted.body, "Body " + id);
        EXPECT_EQ(posted.userInfo, (std::map<std::string, std::string>{{"cabinet_id", id}}));
    }
    EXPECT_EQ(vm.notices.cabinetUnread(), 7);
    EXPECT_EQ(vm.notices.cabinetNotifications().size(), 8u);
    EXPECT_EQ(vm.notices.cabinetNotifications().front().id, 106);  // the server's order
    // The cursor moves to the latest id, even though that message was read and not announced.
    EXPECT_EQ(store.cursor(demoOwner), 106);

    // Nothing new above the cursor: nothing more is posted.
    await(vm.notices.pollCabinetNotifications());
    EXPECT_EQ(notifications->posted.size(), 3u);
}

TEST_F(NoticesTest, MarkingReadShowsTheLocalCountUntilTheServersArrives) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    service->setRules({messages({message(1), message(2), message(3)}, 3, 3)}, false);
    await(vm.notices.pollCabinetNotifications());
    ASSERT_EQ(vm.notices.cabinetUnread(), 3);
    QSignalSpy unread(&vm.notices, &NoticeCentre::unreadCountChanged);
    // 5 differs from the local result of 1, so the checks can tell whose number is shown.
    service->setRules({readReply(5, 100)}, false);
    // The bodies of all requests that mark messages read, in the order they were sent.
    const auto sent = [&] {
        std::vector<Json> bodies;
        for (const auto& request : service->requests("backend"))
            if (request.method == "POST" && request.path == "/v1/notifications/read")
                bodies.push_back(Json::parse(request.body));
        return bodies;
    };

    const Json idsBody{{"ids", Json::array({1, 2})}};
    const Json allBody{{"all", true}};

    // Not awaited yet: the marks and the count, 3 - 2 = 1, must be in place before the reply
    // comes.
    auto marking = vm.notices.markCabinetRead(std::vector<std::int64_t>{1, 2});
    EXPECT_EQ(vm.notices.cabinetUnread(), 1);
    EXPECT_EQ(vm.notices.unreadCount(), unreadNotices(vm) + 1);
    // The platform's internet date-time of now, in UTC.
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    // The stamp takes 20 characters and the closing zero, which fits in 32.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    EXPECT_EQ(cabinetMessage(vm, 1)->readAt, stamp);
    EXPECT_EQ(cabinetMessage(vm, 2)->readAt, stamp);
    EXPECT_FALSE(cabinetMessage(vm, 3)->readAt);
    await(std::move(marking));

    EXPECT_EQ(vm.notices.cabinetUnread(), 5);
    // One signal for the local count and one for the server's.
    EXPECT_EQ(unread.count(), 2);
    EXPECT_EQ(sent(), std::vector<Json>{idsBody});
    // The cache carries the marks; the cursor stays.
    data::CabinetNotificationStore store(*settings);
    EXPECT_EQ(store.cached(demoOwner), vm.notices.cabinetNotifications());
    EXPECT_EQ(store.cursor(demoOwner), 3);

    // Already read, or not in the list: nothing to tell the server.
    await(vm.notices.markCabinetRead(std::vector<std::int64_t>{1}));
    await(vm.notices.markCabinetRead(std::vector<std::int64_t>{7}));
    // Still the first request only: ids that are already read or unknown are dropped before
    // anything is sent.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(vm.notices.cabinetUnread(), 5);

    // Everything: the count drops to 0 at once, also when nothing was left unread.
    service->setRules({readReply(4, 100)}, false);
    // The second round finds every listed message read but sends the request again, because the
    // server still reports 4 unread.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto all = vm.notices.markCabinetRead(std::nullopt);
        EXPECT_EQ(vm.notices.cabinetUnread(), 0);
        await(std::move(all));
        EXPECT_EQ(vm.notices.cabinetUnread(), 4);
        EXPECT_TRUE(cabinetMessage(vm, 3)->readAt);
    }
    EXPECT_EQ(sent(), (std::vector<Json>{idsBody, allBody, allBody}));
}

// Each reply belongs to the owner for whom it was asked. The site is part of the owner, so
// changing it while a request is out must make the centre ignore the reply.
TEST_F(NoticesTest, RepliesThatArriveAfterTheAccountChangedAreDropped) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    const auto shown = vm.notices.cabinetNotifications();
    data::CabinetNotificationStore store(*settings);
    ASSERT_EQ(vm.notices.cabinetUnread(), 2);
    const auto eu = vm.session.site();
    const auto ru = services.siteConfig("ru");

    // A poll whose reply would announce 305 and count 9.
    service->setRules({messages({message(305), message(304)}, 9, 305, 200)}, false);
    auto poll = vm.notices.pollCabinetNotifications();
    // The start-up poll was the first request. The site may change only once this second one is
    // out, or it would be sent for the other account.
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("backend", "GET", "/v1/notifications") == 2; }));
    vm.session.setSite(ru);
    ASSERT_TRUE(pumpUntil([&] { return poll.isReady(); }));

    EXPECT_TRUE(notifications->posted.empty());
    EXPECT_EQ(vm.notices.cabinetUnread(), 2);
    EXPECT_EQ(vm.notices.cabinetNotifications(), shown);
    // The cursor stays at 304, so the dropped message 305 can still be announced later.
    EXPECT_EQ(store.cursor(demoOwner), 304);

    // Marking read: the local count stays, the server's count for the other account does not
    // arrive, and the cache is left alone.
    vm.session.setSite(eu);
    service->setRules({readReply(7, 200)}, false);
    // 304 is one of the two unread messages, which makes the local count 1.
    auto marking = vm.notices.markCabinetRead(std::vector<std::int64_t>{304});
    EXPECT_EQ(vm.notices.cabinetUnread(), 1);
    ASSERT_TRUE(
        pumpUntil([&] { return requestsTo("backend", "POST", "/v1/notifications/read") == 1; }));
    vm.session.setSite(ru);
    ASSERT_TRUE(pumpUntil([&] { return marking.isReady(); }));

    EXPECT_EQ(vm.notices.cabinetUnread(), 1);
    // The stored list still shows 304 as unread: the marks reach the cache only with an accepted
    // reply.
    EXPECT_EQ(store.cached(demoOwner), shown);
}

}  // namespace
}  // namespace nimbra::app
