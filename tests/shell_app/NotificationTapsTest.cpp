// A click on one of our notifications: the main window comes forward, and an account message's
// id marks that message read through the root view.

#include "App/Shell/NotificationTaps.hpp"

#include <gtest/gtest.h>

#include "App/UI/RootViewState.hpp"
#include "tests/app/TunnelHealthFixture.hpp"

namespace nimbra::app::test {
namespace {

using shell::tappedCabinetId;

// Each row pairs one stored value with the id expected from it, or with no id when the value has
// to be refused.
TEST(NotificationTapsRulesTest, TheIdIsDecimalTextOrAnInteger) {
    struct Case {
        QVariant value;
        std::optional<qint64> id;
    };
    // The range ends at the 64-bit limit: 9223372036854775807 is read, while one more yields no id
    // rather than a wrapped number. The variant's own type counts too, so 17.0 and true are
    // refused although QVariant could convert both to an integer.
    const std::vector<Case> cases{
        {QString("17"), 17},
        {QString("0042"), 42},
        {QString("-3"), -3},
        {QString("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QString("9223372036854775808"), std::nullopt},
        {QString(""), std::nullopt},
        {QString("-"), std::nullopt},
        {QString("17a"), std::nullopt},
        {QString(" 17"), std::nullopt},
        {QString("+17"), std::nullopt},
        {QString("1.5"), std::nullopt},
        {QString("١٧"), std::nullopt},
        {17, 17},
        {qlonglong(5), 5},
        {17.0, std::nullopt},
        {true, std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(tappedCabinetId({{"cabinet_id", c.value}}), c.id);
    }
    // A well-formed number under another key gives no id.
    EXPECT_EQ(tappedCabinetId({{"id", QString("17")}}), std::nullopt);
}

class NotificationTapsTest : public TunnelHealthTest {
protected:
    // Set in the constructor, so the empty hook is in place before a test body calls ready().
    NotificationTapsTest() {
        hooks.evaluateUpdateGate = [] {};
    }
};

// How the root view marks a message read is its own test's; here only what reaches it.
TEST_F(NotificationTapsTest, EveryClickShowsTheWindowAndOnlyAnAccountMessagesIdReachesTheRoot) {
    auto& vm = ready();
    RootViewState root(RootViewState::Parts::from(vm), services);
    int shown = 0;
    shell::routeNotificationTaps(*notifications, root, [&] { ++shown; });
    const auto unread = std::find_if(vm.notices.cabinetNotifications().begin(),
                                     vm.notices.cabinetNotifications().end(),
                                     [](const auto& message) { return !message.readAt; });
    ASSERT_NE(unread, vm.notices.cabinetNotifications().end());
    // Copied out, because the list changes once the message is marked; the message is looked up
    // again by this id at the end.
    const auto id = unread->id;
    const auto marks = [&] { return requestsTo("backend", "POST", "/v1/notifications/read"); };

    emit notifications->activated("traffic_50", {});
    emit notifications->activated("cabinet_x", {{"cabinet_id", QString("x")}});
    // Waiting for the services to go idle gives the zero below its meaning: a request set off by
    // either click would have been counted by then.
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(marks(), 0u);

    emit notifications->activated("cabinet_" + QString::number(id),
                                  {{"cabinet_id", QString::number(id)}});
    // Checked without pumping events, so the window callback has to run during the emit itself.
    EXPECT_EQ(shown, 3);
    // Both conditions are needed: the request being counted does not yet mean its reply has been
    // applied to the message.
    ASSERT_TRUE(pumpUntil([&] { return marks() == 1 && services.idle(); }));
    const auto message = std::find_if(vm.notices.cabinetNotifications().begin(),
                                      vm.notices.cabinetNotifications().end(),
                                      [&](const auto& m) { return m.id == id; });
    ASSERT_NE(message, vm.notices.cabinetNotifications().end());
    EXPECT_TRUE(message->readAt) << "the clicked message, by its id";
}

}  // namespace
}  // namespace nimbra::app::test
