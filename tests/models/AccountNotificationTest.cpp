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
    test::runDescribedCases<CabinetNotificationsResponse>(
        modelFixture("account_notification.json")["list"]);
}

TEST(AccountNotification, MarkReadReply) {
    test::runDescribedCases<CabinetReadResponse>(modelFixture("account_notification.json")["read"]);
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
