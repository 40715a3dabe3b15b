/*
 * Runs the two notification stores against temporary settings and reads back what they keep.
 * NotificationLog holds one shared list: merge adds notices whose ids are new, keeps the newest
 * fifty, and the result can be read by a log opened on the same storage. CabinetNotificationStore
 * holds a message list and a cursor for a single owner, so a save for one owner hides what was
 * kept for another. Both read damaged stored data as an empty list.
 */
#include <gtest/gtest.h>

#include "App/Data/Stores/CabinetNotificationStore.hpp"
#include "App/Data/Stores/NotificationLog.hpp"
#include "tests/stores/StoreTestSupport.hpp"

namespace nimbra::data {
namespace {

using namespace std::chrono_literals;

// Dates are offsets from one fixed instant, so a higher minute means a newer notice.
AppNotification notice(std::string id, int minute, bool read = false) {
    return {std::move(id), "notif_title", test::at(1767621780000) + std::chrono::minutes(minute),
            read};
}

std::vector<std::string> ids(const std::vector<AppNotification>& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.id);
    return out;
}

TEST(NotificationLog, MergeAddsOnlyUnknownNoticesNewestFirst) {
    test::TempStores t;
    NotificationLog log(*t.defaults);
    EXPECT_TRUE(log.load().empty());
    log.merge({notice("unpaid", 1), notice("renewal", 3)});
    log.markRead("unpaid");

    // A stored notice is not refreshed and one missing from the current list stays.
    const auto merged = log.merge({notice("unpaid", 9, false), notice("limit", 2)});
    // Had the second "unpaid" replaced the first, its minute 9 would put it at the front. It stays
    // at minute 1, behind "renewal" (3) and "limit" (2), and keeps its read mark.
    EXPECT_EQ(ids(merged), (std::vector<std::string>{"renewal", "limit", "unpaid"}));
    EXPECT_TRUE(merged[2].read);
    EXPECT_EQ(merged[2].date, notice("unpaid", 1).date);
    SettingsStore reopened = t.reopened();
    EXPECT_EQ(NotificationLog(reopened).load(), merged);

    // Marking an unknown id changes nothing and adds no entry.
    log.markRead("nobody");
    EXPECT_EQ(log.load(), merged);
    log.markAllRead();
    for (const auto& n : log.load()) EXPECT_TRUE(n.read);
}

TEST(NotificationLog, KeepsTheFiftyNewestAndSortsStably) {
    test::TempStores t;
    NotificationLog log(*t.defaults);
    std::vector<AppNotification> many;
    // Minutes run from 0 to 50, one notice over the limit, so the oldest, "n0", is the one
    // dropped.
    for (int i = 0; i < 51; ++i) many.push_back(notice("n" + std::to_string(i), i));
    const auto kept = log.merge(many);
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front().id, "n50");
    EXPECT_EQ(kept.back().id, "n1");

    // "a", "b" and "d" share minute 5 and must keep their given order behind "c"; an unstable sort
    // could swap them.
    log.save({notice("a", 5), notice("b", 5), notice("c", 7), notice("d", 5)});
    EXPECT_EQ(ids(log.load()), (std::vector<std::string>{"c", "a", "b", "d"}));

    // One member of the wrong type, a string where "read" needs a boolean, makes the whole list
    // read as empty.
    t.defaults->setData("notif_log", R"([{"id":"x","titleKey":"t","date":1,"read":"no"}])");
    EXPECT_TRUE(log.load().empty());
}

TEST(CabinetNotificationStore, BelongsToOneOwnerAtATime) {
    test::TempStores t;
    CabinetNotificationStore store(*t.defaults);
    const CabinetNotification message{42,           "Hello",      "Body",
                                      std::nullopt, std::nullopt, "2026-01-05T10:00:00Z"};
    EXPECT_TRUE(store.cached("eu:ann").empty());
    EXPECT_FALSE(store.cursor("eu:ann"));

    store.save("eu:ann", 42, {message});
    EXPECT_EQ(store.cached("eu:ann"), std::vector<CabinetNotification>{message});
    EXPECT_EQ(store.cursor("eu:ann"), 42);
    // Owners are compared exactly: a trailing space makes a different owner.
    EXPECT_TRUE(store.cached("eu:ann ").empty());
    EXPECT_FALSE(store.cursor("ru:bob"));

    // Saving an empty list still takes the store over, so the former owner loses both messages and
    // cursor.
    store.save("ru:bob", 7, {});
    EXPECT_TRUE(store.cached("eu:ann").empty());
    EXPECT_FALSE(store.cursor("eu:ann"));
    EXPECT_EQ(store.cursor("ru:bob"), 7);

    t.defaults->remove("cabinet_notif_cursor");
    EXPECT_FALSE(store.cursor("ru:bob"));
    t.defaults->setData("cabinet_notif_cache", "[{]");
    EXPECT_TRUE(store.cached("ru:bob").empty());
}

}  // namespace
}  // namespace nimbra::data
