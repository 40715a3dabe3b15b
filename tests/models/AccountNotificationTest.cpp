#include "App/Data/Models/AccountNotification.hpp"

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"
#include "tests/models/RecordCases.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

TEST(AccountNotification, NoticeDecodesAndCaches) {
    test::runStoredCases<CabinetNotification>(
        modelFixture("account_notification.json")["notification"]);
}

TEST(AccountNotification, ListReply) {
    test::runDecodeCases<CabinetNotificationsResponse>(
        modelFixture("account_notification.json")["list"],
        [](const CabinetNotificationsResponse& r) {
            Json ids = Json::array();
            for (const auto& n : r.notifications) {
                ids.push_back(n.id);
            }
            return Json{{"ids", ids},
                        {"unread_count", r.unreadCount},
                        {"latest_id", r.latestId},
                        {"has_more", r.hasMore ? Json(*r.hasMore) : Json()}};
        });
}

TEST(AccountNotification, MarkReadReply) {
    test::runDecodeCases<CabinetReadResponse>(
        modelFixture("account_notification.json")["read"], [](const CabinetReadResponse& r) {
            return Json{{"marked", r.marked}, {"unread_count", r.unreadCount}};
        });
}

TEST(AccountNotification, ReadStateIsPartOfEqualityNotIdentity) {
    CabinetNotification unread{5, "t", "b", std::nullopt, std::nullopt, "c"};
    CabinetNotification read = unread;
    read.readAt = "2024-05-01T10:00:00Z";
    EXPECT_NE(unread, read);
    EXPECT_EQ(unread.id, read.id);
}

}  // namespace
}  // namespace nimbra::data
