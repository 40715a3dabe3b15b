/*
 * Checks how changes to the resolver file become callbacks: a monitor reports them, the watcher
 * gathers them on its queue, and the callback runs after three quiet seconds. The debounce tests
 * call changed() themselves and move a ManualClock, so they need no real waiting. The subscription
 * tests write real files and have to wait for the monitor's thread. Counter is where the
 * callback's thread and the test thread meet.
 */
#include "Daemon/ManualClock.hpp"
#include "Daemon/NetworkWatcher.hpp"
#include "Daemon/Platform/NetworkChangeMonitor.hpp"

#include <gtest/gtest.h>

#include "tests/fakes/TempDir.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nimbra::daemon::ManualClock;
using nimbra::daemon::NetworkWatcher;
using nimbra::daemon::platform::NetworkChangeMonitor;

namespace {

// Hits arrive on another thread than the one that reads them, so the mutex guards each access to
// the count.
class Counter {
public:
    void hit() {
        std::lock_guard guard(mutex_);
        ++count_;
        changed_.notify_all();
    }
    int count() const {
        std::lock_guard guard(mutex_);
        return count_;
    }
    // Returns true at once if enough hits came before the call, so an early one is not lost, and
    // false on timeout. The number is a minimum: three hits also satisfy waitFor(1, ...).
    bool waitFor(int wanted, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= wanted; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

using nimbra::test::TempDir;

// Truncates and rewrites an existing file in place; the temporary stream has closed it by the time
// the function returns.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

class NetworkWatcherDebounce : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Counter calls;
    std::atomic<bool> onQueue{true};
    // Declared last and so destroyed first, while calls and onQueue, which its callback uses,
    // still exist.
    std::unique_ptr<NetworkWatcher> watcher = std::make_unique<NetworkWatcher>(
        [this] {
            // Combined with the old value, so a single call off the queue leaves the flag false
            // for good.
            onQueue = onQueue && watcher->queue().isCurrent();
            calls.hit();
        },
        NetworkWatcher::Options{clock, {}});

    // A change as the subscription reports it, handled before the clock moves on.
    void change() {
        watcher->changed();
        drain();
    }
    // The empty task runs after the work queued before it, so once sync() returns a test can read
    // the count without waiting.
    void drain() {
        ASSERT_TRUE(watcher->queue().sync([] {}));
    }
    void advance(std::chrono::milliseconds step) {
        clock->advance(step);
        drain();
    }
};

// Changes come at 0, 1, 2, 3 and 4 s, and each restarts the delay; without that the first call
// would come at 3 s, inside the loop. The loop ends at 5 s, so the call is due at 7 s. The extra
// hour shows that the timer does not repeat.
TEST_F(NetworkWatcherDebounce, BurstGivesOneCallThreeSecondsAfterItsLastChange) {
    for (int i = 0; i < 5; ++i) {
        change();
        advance(1s);
        EXPECT_EQ(calls.count(), 0) << "after change " << i + 1;
    }
    advance(1999ms);  // 2.999 s after the fifth change
    EXPECT_EQ(calls.count(), 0);
    advance(1ms);
    EXPECT_EQ(calls.count(), 1);
    advance(1h);
    EXPECT_EQ(calls.count(), 1);
    EXPECT_TRUE(onQueue);
}

// The second burst has two changes at the same instant, yet the total is 2, not 3.
TEST_F(NetworkWatcherDebounce, SeparateBurstsGiveOneCallEach) {
    change();
    advance(3s);
    EXPECT_EQ(calls.count(), 1);
    change();
    change();
    advance(3s);
    EXPECT_EQ(calls.count(), 2);
}

// Ten seconds is well past the delay, so a timer that survived stop() would have fired. A
// changed() that comes late must have no effect either.
TEST_F(NetworkWatcherDebounce, StopDropsThePendingCall) {
    change();
    watcher->stop();
    clock->advance(10s);
    watcher->changed();
    EXPECT_EQ(calls.count(), 0);
    EXPECT_FALSE(watcher->subscribed());
}

TEST(NetworkWatcherStart, SubscribesAndReportsAResolverFileChange) {
    TempDir dir;
    const auto resolv = dir.path / "resolv.conf";
    writeFile(resolv, "nameserver 192.0.2.1\n");
    auto clock = std::make_shared<ManualClock>();
    Counter calls;
    NetworkWatcher watcher([&] { calls.hit(); }, NetworkWatcher::Options{clock, resolv});
    watcher.start();
    ASSERT_TRUE(watcher.subscribed());

    writeFile(resolv, "nameserver 192.0.2.2\n");
    // The change travels from the monitor's thread to the queue; move virtual time until it lands.
    for (int i = 0; i < 400 && calls.count() == 0; ++i) {
        std::this_thread::sleep_for(5ms);
        clock->advance(3s);
        ASSERT_TRUE(watcher.queue().sync([] {}));
    }
    // One write can be reported as several changes that land in different rounds, so more than one
    // call is allowed.
    EXPECT_GE(calls.count(), 1);
}

// How the resolver file gets replaced in practice; each must be seen, other files must not.
TEST(NetworkChangeMonitor, SeesEveryWayTheResolverFileIsReplaced) {
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"written in place", [](const fs::path& f) { writeFile(f, "nameserver 192.0.2.9\n"); }},
        {"renamed over",
         [](const fs::path& f) {
             writeFile(f.parent_path() / ".resolv.tmp", "nameserver 192.0.2.9\n");
             fs::rename(f.parent_path() / ".resolv.tmp", f);
         }},
        {"symlink swapped",
         [](const fs::path& f) {
             writeFile(f.parent_path() / "stub", "nameserver 127.0.0.53\n");
             // A symlink cannot be created over an existing name, so it is made beside the file
             // and renamed onto it. Its target is relative and resolves against the directory of
             // the link.
             fs::create_symlink("stub", f.parent_path() / ".link.tmp");
             fs::rename(f.parent_path() / ".link.tmp", f);
         }},
        {"deleted", [](const fs::path& f) { fs::remove(f); }},
    };
    for (const auto& [name, replace] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const auto resolv = dir.path / "resolv.conf";
        writeFile(resolv, "nameserver 192.0.2.1\n");
        Counter calls;
        NetworkChangeMonitor monitor(resolv, [&] { calls.hit(); });
        ASSERT_EQ(monitor.start(), NetworkChangeMonitor::StartResult::ok);

        writeFile(dir.path / "hosts", "127.0.0.1 localhost\n");
        // There is no event to wait for when nothing should happen; the pause gives a wrong report
        // time to arrive.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(calls.count(), 0) << "another file of the directory counted";

        replace(resolv);
        EXPECT_TRUE(calls.waitFor(1, 5s));
        monitor.stop();
    }
}

// The monitor returns the failure from start(), while the watcher shows it through subscribed().
TEST(NetworkChangeMonitor, MissingDirectoryFailsTheSubscription) {
    NetworkChangeMonitor monitor("/nonexistent-nimbra-dir/resolv.conf", [] {});
    EXPECT_EQ(monitor.start(), NetworkChangeMonitor::StartResult::subscriptionFailed);

    NetworkWatcher watcher([] {},
                           NetworkWatcher::Options{nullptr, "/nonexistent-nimbra-dir/resolv.conf"});
    watcher.start();
    EXPECT_FALSE(watcher.subscribed());
}

}  // namespace
