// The main window's navigation and its bell.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/UI/BellRinger.hpp"
#include "App/UI/MainNavigation.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::app {
namespace {

using namespace std::chrono_literals;
using Path = std::vector<ProfileScreen>;

// Each test gets its own navigation over a hand-driven clock, so the wait between selecting a
// section and pushing its sub-screen passes only when the test advances the clock.
class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override { nimbra::test::ensureApp(); }

    // Declared before the navigation because that is built from it: members are constructed in
    // this order and destroyed in reverse, so the clock outlives any timer the navigation still
    // holds.
    core::ManualClock clock;
    MainNavigation nav{clock};
};

TEST_F(NavigationTest, SectionsKeepTheirOrderKeysAndShortcutDigits) {
    const auto& table = MainNavigation::sectionTable();
    const std::vector<std::pair<std::string_view, std::string_view>> expected{
        {"home", "menu_connection"},
        {"settings", "tab_settings"},
        {"profile", "tab_profile"},
        {"subscription", "tab_subs"},
        {"devices", "tab_devices"},
        {"history", "tab_history"},
        {"support", "settings_support_section"},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        // An item's enum value doubles as its row index, so reordering the enum or the table alone
        // breaks this.
        EXPECT_EQ(static_cast<std::size_t>(table[i].item), i);
        EXPECT_EQ(table[i].name, expected[i].first);
        EXPECT_EQ(table[i].titleKey, expected[i].second);
        // Digits count from one: home in row 0 has digit 1, support in row 6 has digit 7.
        EXPECT_EQ(table[i].digit, int(i) + 1);
        EXPECT_EQ(MainNavigation::sidebarItemNamed(table[i].name), table[i].item);
    }
    EXPECT_EQ(MainNavigation::section(SidebarItem::Support).icon, "solar-question-circle");
    EXPECT_EQ(MainNavigation::section(SidebarItem::Devices).group, 1);
    // The lookup is an exact match: another case, a trailing space, an empty name or an unknown
    // one yields no item.
    for (const auto* other : {"Home", "home ", "", "notifications"})
        EXPECT_FALSE(MainNavigation::sidebarItemNamed(other)) << other;
}

TEST_F(NavigationTest, ShowSelectsTheSectionAndPushesOnlyTheSubScreensAfterTheDelay) {
    struct Case {
        ProfileScreen screen;
        SidebarItem section;
        bool pushes;
    };
    // The first three screens are sections themselves, so selecting the section is enough. The
    // other four live inside a section and have to be pushed over it.
    const std::vector<Case> cases{
        {ProfileScreen::Subscription, SidebarItem::Subscription, false},
        {ProfileScreen::History, SidebarItem::History, false},
        {ProfileScreen::Devices, SidebarItem::Devices, false},
        {ProfileScreen::Topup, SidebarItem::Profile, true},
        {ProfileScreen::Log, SidebarItem::Support, true},
        {ProfileScreen::Upgrade, SidebarItem::Subscription, true},
        {ProfileScreen::Cancel, SidebarItem::Subscription, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.screen));
        // Starting from a pushed screen over another section.
        nav.show(ProfileScreen::Log);
        // 50 ms is exactly the delay, so the screen must be on the path by now.
        clock.advance(50ms);
        ASSERT_EQ(nav.path(), Path{ProfileScreen::Log});

        nav.show(c.screen);
        // The selection moves at once and the old path is cleared with it; only the new push
        // waits.
        EXPECT_EQ(nav.selection(), c.section);
        EXPECT_TRUE(nav.path().empty()) << "the old screen stays over the new section";
        // 49 ms and then 1 ms pin the limit from both sides: nothing at 49, the screen at 50.
        clock.advance(49ms);
        EXPECT_TRUE(nav.path().empty());
        clock.advance(1ms);
        EXPECT_EQ(nav.path(), c.pushes ? Path{c.screen} : Path{});
        // Holds for both kinds of case: the push has either run or was never scheduled.
        EXPECT_FALSE(nav.pushPending());
    }
}

TEST_F(NavigationTest, AClickDuringTheDelayWinsOverThePendingPush) {
    // Starting from Support makes the move to Profile below a real change of selection.
    nav.select(SidebarItem::Support);
    QSignalSpy paths(&nav, &MainNavigation::pathChanged);

    nav.show(ProfileScreen::Topup);
    EXPECT_EQ(nav.selection(), SidebarItem::Profile);
    clock.advance(20ms);
    nav.select(SidebarItem::Home);
    // A second is far past the 50 ms, so a push that survived the click would have shown up by
    // now.
    clock.advance(1s);
    EXPECT_EQ(nav.selection(), SidebarItem::Home);
    EXPECT_TRUE(nav.path().empty());
    // The path was empty from the start and stayed so; clearing an empty path must not report a
    // change.
    EXPECT_EQ(paths.count(), 0);

    // Going back before the screen arrived cancels it too.
    nav.show(ProfileScreen::Log);
    // Nothing is on the path yet, so this pop can only drop the waiting push. The section that
    // show selected stays selected.
    nav.pop();
    clock.advance(1s);
    EXPECT_TRUE(nav.path().empty());
    EXPECT_EQ(nav.selection(), SidebarItem::Support);

    // A second push within the delay: the later screen ends on the path, alone.
    nav.show(ProfileScreen::Topup);
    // The first push would be due at 50 ms and the second at 70 ms; the long advance below passes
    // both, so only cancelling the first leaves Upgrade alone.
    clock.advance(20ms);
    nav.show(ProfileScreen::Upgrade);
    clock.advance(1s);
    EXPECT_EQ(nav.selection(), SidebarItem::Subscription);
    EXPECT_EQ(nav.path(), Path{ProfileScreen::Upgrade});
    // The replaced push must leave no timer behind, not merely one that does nothing when it
    // fires.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(NavigationTest, SelectingTheSelectedSectionPopsItsScreen) {
    nav.show(ProfileScreen::Topup);
    clock.advance(50ms);
    ASSERT_EQ(nav.path(), Path{ProfileScreen::Topup});
    // Created after the show above, so it counts only what the repeated click causes.
    QSignalSpy selections(&nav, &MainNavigation::selectionChanged);

    nav.select(SidebarItem::Profile);
    EXPECT_TRUE(nav.path().empty());
    EXPECT_EQ(nav.selection(), SidebarItem::Profile);
    // The section did not change, so only the path may report something.
    EXPECT_EQ(selections.count(), 0);
}

TEST_F(NavigationTest, APushStillWaitingWhenTheNavigationGoesFiresNothing) {
    {
        // Built in a scope of its own so that it is destroyed while the fixture's clock lives on
        // with the push still waiting.
        MainNavigation shortLived(clock);
        shortLived.show(ProfileScreen::Topup);
        EXPECT_EQ(clock.pendingTimers(), 1u);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // A callback left in the clock would now run on a destroyed object.
    clock.advance(1s);
}

// The bell: a rise rings once, a fall nothing; home and the application's return ring while
// something is unread; reduced motion counts without animating.
TEST(BellTest, RingsOnRisesAndOnReturnsWhileUnread) {
    BellRinger bell;
    bell.setUnread(2);
    EXPECT_EQ(bell.rings(), 0) << "counts before the window shows only set the start";
    // The first appearance counts as a return: with two unread it rings, though the number did not
    // rise.
    bell.appeared();
    EXPECT_EQ(bell.rings(), 1);
    EXPECT_EQ(bell.lastUnread(), 2);

    bell.setUnread(3);
    EXPECT_EQ(bell.rings(), 2);
    bell.setUnread(1);
    EXPECT_EQ(bell.rings(), 2);
    EXPECT_EQ(bell.lastUnread(), 1);

    // Leaving home is silent; only coming back to it rings, here with one message still unread.
    bell.selectionChanged(SidebarItem::Settings);
    EXPECT_EQ(bell.rings(), 2);
    bell.selectionChanged(SidebarItem::Home);
    EXPECT_EQ(bell.rings(), 3);
    bell.becameActive();
    EXPECT_EQ(bell.rings(), 4);

    // Zero is a fall, so it does not ring, and from here on the two returns below find nothing
    // unread.
    bell.setUnread(0);
    bell.selectionChanged(SidebarItem::Home);
    bell.becameActive();
    EXPECT_EQ(bell.rings(), 4);

    // A window shown with nothing unread does not ring.
    BellRinger quiet;
    quiet.appeared();
    EXPECT_EQ(quiet.rings(), 0);
}

TEST(BellTest, ReducedMotionCountsButNeverAnimates) {
    BellRinger bell;
    bell.setReduceMotion(true);
    QSignalSpy effects(&bell, &BellRinger::effectValueChanged);
    // With nothing unread this does not ring, but it has to come first: counts set before it would
    // only move the starting value.
    bell.appeared();
    bell.setUnread(1);
    bell.setUnread(4);
    // Rises count, not messages: 0 to 1 and 1 to 4 make two rings, although four messages came.
    EXPECT_EQ(bell.rings(), 2);
    EXPECT_FALSE(bell.animate());
    EXPECT_EQ(bell.effectValue(), 0);
    EXPECT_EQ(effects.count(), 0);

    bell.setReduceMotion(false);
    // The effect value held at 0 catches up with the two rings counted meanwhile, and the next
    // rise takes it to 3.
    EXPECT_EQ(bell.effectValue(), 2);
    bell.setUnread(5);
    EXPECT_EQ(bell.effectValue(), 3);
}

}  // namespace
}  // namespace nimbra::app
