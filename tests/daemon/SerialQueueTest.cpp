/*
 * Exercises SerialQueue, mostly through a fixture that joins one queue, a manual clock and a
 * trace. Tasks append strings to the trace on the queue's thread, while the test thread moves the
 * clock, drains the queue and compares what was recorded. Reading the trace is meaningful only
 * after a drain, because moving the clock makes tasks due but does not wait for them. The last
 * test gives the queue no clock and measures a real delay.
 */
#include "Daemon/ManualClock.hpp"
#include "Daemon/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using nimbra::daemon::ManualClock;
using nimbra::daemon::SerialQueue;

namespace {

// Collects what tasks did; read after a sync() barrier.
class Trace {
public:
    void add(std::string entry) {
        std::lock_guard guard(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy, so a caller compares a fixed snapshot without holding the lock.
    std::vector<std::string> entries() const {
        std::lock_guard guard(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class SerialQueueTest : public ::testing::Test {
protected:
    // Declared before the queue because members are initialised in declaration order and the
    // queue's initializer takes the clock.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SerialQueue queue{"eu.nimbra-vpn.test.queue", clock};
    Trace trace;

    // An empty task goes in behind the due ones, and sync() returns once it has run. A failed
    // assertion leaves only this helper, not the calling test.
    void drain() {
        ASSERT_TRUE(queue.sync([] {}));
    }
};

TEST_F(SerialQueueTest, RunsPostedTasksInOrderOnItsOwnThread) {
    std::atomic<bool> onCaller{false};
    std::atomic<bool> current{false};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 50; ++i) {
        queue.post([this, i] { trace.add(std::to_string(i)); });
    }
    // Capturing locals by reference works here because drain() returns only after this task has
    // run.
    queue.post([&] {
        onCaller = std::this_thread::get_id() == caller;
        current = queue.isCurrent();
    });
    drain();

    const auto entries = trace.entries();
    ASSERT_EQ(entries.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(entries[static_cast<std::size_t>(i)], std::to_string(i));
    }
    EXPECT_FALSE(onCaller);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
}

TEST_F(SerialQueueTest, DelayedTasksRunAtTheirDeadlineInDeadlineOrder) {
    // The longest delay is posted first, so plain posting order would fail; the two equal delays
    // check that ties keep posting order.
    queue.postAfter(5s, [this] { trace.add("5s"); });
    queue.postAfter(2s, [this] { trace.add("2s-a"); });
    queue.postAfter(2s, [this] { trace.add("2s-b"); });

    clock->advance(1999ms);
    drain();
    EXPECT_TRUE(trace.entries().empty());

    // 1999 ms + 1 ms is exactly 2 s: a task is due at its deadline, not after it.
    clock->advance(1ms);
    drain();
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"2s-a", "2s-b"}));

    clock->advance(3s);
    drain();
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"2s-a", "2s-b", "5s"}));
}

TEST_F(SerialQueueTest, WorkPostedAfterTheClockMovedRunsAfterTasksThatBecameDue) {
    queue.postAfter(1s, [this] { trace.add("delayed"); });
    clock->advance(1s);
    // No drain comes between the advance and this post, so the due task has to win its place by
    // deadline alone.
    queue.post([this] { trace.add("posted"); });
    drain();
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"delayed", "posted"}));
}

TEST_F(SerialQueueTest, CancelledTaskNeverRuns) {
    const auto first = queue.postAfter(1s, [this] { trace.add("cancelled"); });
    queue.postAfter(1s, [this] { trace.add("kept"); });
    EXPECT_TRUE(queue.cancel(first));
    EXPECT_FALSE(queue.cancel(first));

    // "kept" shares the cancelled task's deadline, so its entry proves that the queue got that
    // far.
    clock->advance(2s);
    drain();
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"kept"}));
}

TEST_F(SerialQueueTest, CancelReachesADueTaskStillWaitingBehindOthers) {
    std::promise<void> release;
    auto released = release.get_future().share();
    queue.post([released] { released.wait(); });
    const auto due = queue.postAfter(1s, [this] { trace.add("due"); });
    clock->advance(1s);  // due now, in line behind the blocked task
    EXPECT_TRUE(queue.cancel(due));
    // Must come before drain(), whose sync() would otherwise wait forever behind the blocked task.
    release.set_value();
    drain();
    EXPECT_TRUE(trace.entries().empty());
}

TEST_F(SerialQueueTest, SyncFromTheQueueRunsInline) {
    queue.post([this] {
        // A sync() that queued its task and waited would deadlock here, since the only thread to
        // run it is the one waiting.
        queue.sync([this] { trace.add("inner"); });
        trace.add("outer");
    });
    drain();
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(SerialQueueTest, ShutdownWaitsForTheRunningTaskAndDropsTheRest) {
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    queue.post([&, released] {
        started.set_value();
        released.wait();
        trace.add("running");
    });
    queue.post([this] { trace.add("queued"); });
    queue.postAfter(1s, [this] { trace.add("delayed"); });
    // Without this wait, shutdown could find the first task still queued and drop it too.
    started.get_future().wait();

    // shutdown() blocks until the running task ends, so it needs its own thread while this one
    // stays free to release that task.
    std::thread stopper([this] { queue.shutdown(); });
    // Refused posts tell that shutdown has taken the waiting tasks; a post that still got in is
    // a delayed task, dropped with the rest.
    while (queue.postAfter(1h, [this] { trace.add("late"); }) != 0) std::this_thread::yield();
    release.set_value();
    stopper.join();

    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"running"}));
    EXPECT_FALSE(queue.sync([this] { trace.add("after"); }));
    EXPECT_EQ(queue.postAfter(1s, [] {}), 0u);
    clock->advance(2s);
    EXPECT_EQ(trace.entries(), (std::vector<std::string>{"running"}));
    queue.shutdown();  // idempotent
}

TEST(SerialQueueRealClock, DelayedTaskRunsAfterItsDelay) {
    SerialQueue queue("eu.nimbra-vpn.test.real");
    std::promise<std::chrono::steady_clock::time_point> ran;
    // Taken before the post, so the measured span can't come out shorter than the delay.
    const auto posted = std::chrono::steady_clock::now();
    queue.postAfter(20ms, [&] { ran.set_value(std::chrono::steady_clock::now()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_GE(future.get() - posted, 20ms);
}

}  // namespace
