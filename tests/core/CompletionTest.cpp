/*
 * Checks how one result reaches several coroutines waiting for it. The helpers take the Completion
 * by value and still see what the test sets later, so copies share one state. They start eagerly
 * and write to an out parameter, which stays empty while they are suspended; ManualClock::settle()
 * runs the pending turns that resume them.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include "App/Core/Completion.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::core {
namespace {

using namespace std::chrono_literals;
using test::ensureApp;

QCoro::Task<void> record(Completion<int> completion, std::optional<int>& out) {
    out = co_await completion.wait();
}

QCoro::Task<void> recordWithin(Completion<int> completion, ManualClock& clock,
                               ManualClock::Duration limit,
                               std::optional<std::optional<int>>& out) {
    out = co_await completion.wait(clock, limit);
}

TEST(Completion, EveryWaiterGetsTheOneValueOnALaterTurn) {
    ensureApp();
    Completion<int> completion;
    std::optional<int> first, second, late;
    auto a = record(completion, first);
    auto b = record(completion, second);
    // Only the first set() counts: 8 is dropped and every waiter below reads 7.
    completion.set(7);
    completion.set(8);
    // The setter's own step finishes before anyone resumes.
    EXPECT_FALSE(first);
    ManualClock::settle();
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 7);
    // No settle() follows, because a wait on a value already set finishes within the call.
    auto c = record(completion, late);
    EXPECT_EQ(late, 7);
}

QCoro::Task<void> recordText(Completion<std::string> completion, std::string& out) {
    out = co_await completion.wait();
}

// Each waiter gets its own copy: none takes the value away from the others.
TEST(Completion, AValueThatMovesIsCopiedToEachWaiter) {
    ensureApp();
    Completion<std::string> completion;
    std::string first, second;
    auto a = recordText(completion, first);
    completion.set(std::string(64, 'x'));
    ManualClock::settle();
    auto b = recordText(completion, second);
    EXPECT_EQ(first, std::string(64, 'x'));
    EXPECT_EQ(second, first);
    // The value is still readable after both waiters took theirs.
    EXPECT_EQ(completion.value(), first);
}

TEST(Completion, AWaiterThatGivesUpLeavesTheResultToTheOthers) {
    ensureApp();
    ManualClock clock;
    Completion<int> completion;
    // The outer optional tells whether the coroutine has finished, the inner one whether a value
    // came in time.
    std::optional<std::optional<int>> impatient, patient;
    auto a = recordWithin(completion, clock, 6s, impatient);
    auto b = recordWithin(completion, clock, 60s, patient);
    // One millisecond short of the 6 s limit, so the first waiter must still be suspended.
    clock.advance(5999ms);
    EXPECT_FALSE(impatient);
    clock.advance(1ms);
    ASSERT_TRUE(impatient);
    EXPECT_FALSE(*impatient);
    completion.set(3);
    ManualClock::settle();
    ASSERT_TRUE(patient);
    EXPECT_EQ(*patient, 3);
    // Its timer went with the value.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace nimbra::core
