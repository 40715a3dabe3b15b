/*
 * Decodes cabinet notifications, their list and the mark-read reply from one JSON fixture, then
 * checks hand-built notifications without it. The fixture drives the first three tests through the
 * shared case runners, while equality and the parsing of the creation time use values written
 * here.
 */
#include "App/Data/Models/AccountNotification.hpp"

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"
#include "tests/models/RecordCases.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

TEST(AccountNotification, NoticeDecodesAndCaches) {
    // The document is a temporary, but it lives until the end of this full expression, so the
    // member passed from it stays valid for the whole call.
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

TEST(AccountNotification, CreationTimeWithOrWithoutFractionOrNone) {
    const struct {
        const char* createdAt;
        std::optional<std::int64_t> millis;
    } cases[] = {
        {"2024-05-01T10:00:00Z", 1714557600000},
        {"2024-05-01T10:00:00.250Z", 1714557600250},
        {"2024-05-01T13:00:00.5+03:00", 1714557600500},
        {"2024-05-01", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.createdAt);
        CabinetNotification message{1, "t", "b", std::nullopt, std::nullopt, c.createdAt};
        const auto created = message.createdTime();
        // Stops the test on a mismatch, so that c.millis can be dereferenced below whenever a time
        // was parsed.
        ASSERT_EQ(created.has_value(), c.millis.has_value());
        if (created) {
            // Compared in whole milliseconds, whatever the clock's own tick.
            EXPECT_EQ(std::chrono::time_point_cast<std::chrono::milliseconds>(*created)
                          .time_since_epoch()
                          .count(),
                      *c.millis);
        }
    }
}

}  // namespace
}  // namespace nimbra::data
