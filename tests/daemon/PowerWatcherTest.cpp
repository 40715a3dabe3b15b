/*
 * Checks the two ways in which a wake from sleep is found: a message from a sleep source, and a
 * periodic check that notices a jump of wall time between two ticks. Most tests drive PowerWatcher
 * with a fake source and a ManualClock, on which sleep is a jump of wall time alone. The
 * LogindSleepSource tests use the real source on a private D-Bus daemon, found through
 * DBUS_SYSTEM_BUS_ADDRESS. Reasons gathers the reports from the watcher's queue, so a test can
 * compare the exact list and its order.
 */
#include "Daemon/ManualClock.hpp"
#include "Daemon/Platform/LogindSleepSource.hpp"
#include "Daemon/PowerWatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is handed to posix_spawn() so that the bus
// daemon inherits the environment.
extern char** environ;

using namespace std::chrono_literals;
using nimbra::daemon::ManualClock;
using nimbra::daemon::PowerWatcher;
using nimbra::daemon::platform::LogindSleepSource;
using nimbra::daemon::platform::SleepSource;

namespace {

class Reasons {
public:
    void add(const std::string& reason) {
        std::lock_guard guard(mutex_);
        reasons_.push_back(reason);
        changed_.notify_all();
    }
    void clear() {
        std::lock_guard guard(mutex_);
        reasons_.clear();
    }
    // Returns a copy made under the lock, so the caller can compare it while reports may still be
    // arriving.
    std::vector<std::string> all() const {
        std::lock_guard guard(mutex_);
        return reasons_;
    }
    bool waitFor(std::size_t wanted, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reasons_.size() >= wanted; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;
};

// Stands in for logind: the test sends the events itself.
class FakeSleepSource final : public SleepSource {
public:
    explicit FakeSleepSource(bool available) : available_(available) {}
    // The events are stored even when the source claims to be unavailable; the return value is
    // what registered() later reflects.
    bool start(Events events) override {
        events_ = std::move(events);
        return available_;
    }
    void stop() override {}
    // Runs the handler on the calling test thread, so the onQueue check also proves that the
    // watcher moves the report over to its own queue.
    void willSleep() { events_.willSleep(); }
    void didWake() { events_.didWake(); }

private:
    bool available_;
    Events events_;
};

class PowerWatcherTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Reasons reasons;
    std::atomic<bool> onQueue{true};
    // Not owned: the watcher holds the fake, so the pointer is good only until make() builds the
    // next watcher or the fixture ends.
    FakeSleepSource* source = nullptr;
    std::unique_ptr<PowerWatcher> watcher;

    void make(bool notificationsAvailable = true) {
        auto fake = std::make_unique<FakeSleepSource>(notificationsAvailable);
        // Taken before the move below, which empties the unique_ptr.
        source = fake.get();
        watcher = std::make_unique<PowerWatcher>(
            [this](const std::string& reason) {
                onQueue = onQueue && watcher->queue().isCurrent();
                reasons.add(reason);
            },
            clock, std::move(fake));
        watcher->start();
    }
    void drain() {
        ASSERT_TRUE(watcher->queue().sync([] {}));
    }
    void advance(std::chrono::milliseconds step) {
        clock->advance(step);
        drain();
    }
    // The machine sleeps: wall time passes, monotonic time (and so the timer) stands still.
    void sleepFor(std::chrono::milliseconds length) {
        clock->jumpWall(length);
        drain();
    }
    void wakeMessage() {
        source->didWake();
        drain();
    }
};

// With a period of 15 s the limit is 45 s, and a gap of exactly 45 s stays silent. Each gap is a
// wall jump plus one normal tick: for 46700 ms the jump is 31.7 s, the tick sees 46.7 s, and the
// report cuts it to whole seconds, "slept 46 s". Every case gets a new watcher on the same clock,
// so earlier jumps must not count against it.
TEST_F(PowerWatcherTest, ClockCheckReportsGapsAboveThreePeriods) {
    struct Case {
        std::chrono::milliseconds gap;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {15s, std::nullopt},
        {45s, std::nullopt},
        {46700ms, "slept 46 s"},
        {3600s, "slept 3600 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap.count());
        reasons.clear();
        make();
        advance(15s);  // first tick, nothing to report
        EXPECT_TRUE(reasons.all().empty());
        sleepFor(c.gap - 15s);
        advance(15s);  // next tick sees the whole gap
        EXPECT_EQ(reasons.all(),
                  c.reason ? std::vector<std::string>{*c.reason} : std::vector<std::string>{});
        watcher->stop();
    }
    EXPECT_TRUE(onQueue);
}

// The wake message also moves the reference time of the clock check. Without that the next tick
// would see 3615 s and report the same sleep a second time.
TEST_F(PowerWatcherTest, FullWakeResetsTheClockCheck) {
    make();
    EXPECT_TRUE(watcher->registered());
    advance(15s);
    source->willSleep();
    sleepFor(3600s);
    wakeMessage();
    advance(15s);
    EXPECT_EQ(reasons.all(), std::vector<std::string>{"full wake"});
    EXPECT_TRUE(onQueue);
}

// Here the tick comes first and sees 3600 + 15 s. The message that follows is still passed on, so
// whoever receives the reports has to cope with two for one wake.
TEST_F(PowerWatcherTest, ClockCheckBeforeTheWakeMessageReportsBoth) {
    make();
    advance(15s);
    sleepFor(3600s);
    advance(15s);
    wakeMessage();
    EXPECT_EQ(reasons.all(), (std::vector<std::string>{"slept 3615 s", "full wake"}));
}

TEST_F(PowerWatcherTest, WithoutNotificationsTheClockStillFindsTheWake) {
    make(false);
    EXPECT_FALSE(watcher->registered());
    advance(15s);
    sleepFor(600s);
    advance(14999ms);
    EXPECT_TRUE(reasons.all().empty());
    advance(1ms);  // within one period of the wake
    EXPECT_EQ(reasons.all(), std::vector<std::string>{"slept 615 s"});
}

// Ten ordinary ticks report nothing, which shows that each tick renews the reference time;
// otherwise the gap would pass 45 s at the fourth. After stop() even a jump of 600 s adds no
// report.
TEST_F(PowerWatcherTest, TimerKeepsTickingAndStopsWithTheWatcher) {
    make();
    for (int i = 0; i < 10; ++i) {
        advance(15s);
    }
    sleepFor(60s);
    advance(15s);
    EXPECT_EQ(reasons.all(), std::vector<std::string>{"slept 75 s"});
    watcher->stop();
    clock->jumpWall(600s);
    clock->advance(15s);
    EXPECT_EQ(reasons.all().size(), 1u);
}

// Puts DBUS_SYSTEM_BUS_ADDRESS back as it was.
class SystemBusAddress {
public:
    SystemBusAddress() {
        // Copied into a string, because the pointer from getenv() may no longer be valid after a
        // later setenv().
        if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            old_ = old;
        }
    }
    ~SystemBusAddress() {
        if (old_) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
        } else {
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }
    void set(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }

private:
    // Empty when the variable was not set at all, so the destructor can remove it instead of
    // leaving it set to an empty value.
    std::optional<std::string> old_;
};

// A private message bus stands in for the system bus; the test plays logind on it.
class PrivateBus {
public:
    // Starts dbus-daemon with its standard output on a pipe and reads the address it prints as its
    // first line. If the program is missing or a step fails, address_ stays empty, ready() is
    // false and the tests skip.
    PrivateBus() {
        int out[2];
        if (access("/usr/bin/dbus-daemon", X_OK) != 0 || pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = "/usr/bin/dbus-daemon";
        char session[] = "--session";
        // Keeps the daemon in the spawned process, so pid_ is the process that the destructor
        // signals and waits for.
        char nofork[] = "--nofork";
        char print[] = "--print-address";
        char* argv[] = {program, session, nofork, print, nullptr};
        const bool spawned = posix_spawn(&pid_, program, &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end before reading. Otherwise a daemon that exits
        // without printing would never cause an end of file, and fgets() would block for good.
        close(out[1]);
        if (spawned) {
            if (FILE* reader = fdopen(out[0], "r")) {
                char line[512] = {};
                if (fgets(line, sizeof line, reader) != nullptr) {
                    address_ = line;
                    while (!address_.empty() && address_.back() == '\n') {
                        address_.pop_back();
                    }
                }
                fclose(reader);
                // fclose() has closed the descriptor too; the -1 keeps the code below from closing
                // it again.
                out[0] = -1;
            }
        } else {
            pid_ = -1;
        }
        if (out[0] >= 0) {
            close(out[0]);
        }
        if (!address_.empty()) {
            systemBus_.set(address_);
        }
    }
    // waitpid() reaps the child so that no zombie remains. The members go after this body, so the
    // environment variable is restored once the daemon has ended.
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return !address_.empty(); }

    // Connects as a client; the caller owns the connection.
    sd_bus* connect() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) {
            return nullptr;
        }
        // Being a bus client makes the connection register with the daemon when it starts, which
        // owning a name requires; it has to be set before sd_bus_start().
        if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

private:
    pid_t pid_ = -1;
    std::string address_;
    SystemBusAddress systemBus_;
};

// The signal carries true before sleep and false after the wake. sd-bus reads a "b" argument as an
// int, hence the cast. The flush is needed because no event loop serves this connection, so the
// message could otherwise stay in its send buffer.
void emitPrepareForSleep(sd_bus* logind, bool sleeping) {
    ASSERT_GE(
        sd_bus_emit_signal(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", static_cast<int>(sleeping)),
        0);
    ASSERT_GE(sd_bus_flush(logind), 0);
}

TEST(LogindSleepSource, WakeSignalReachesTheWatcher) {
    PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "dbus-daemon is not available to host a private bus";
    }
    sd_bus* logind = bus.connect();
    ASSERT_NE(logind, nullptr);
    // The name must be owned before the watcher starts, since the source refuses to start on a bus
    // without logind.
    ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);

    Reasons reasons;
    PowerWatcher watcher([&](const std::string& reason) { reasons.add(reason); },
                         std::make_shared<ManualClock>(), std::make_unique<LogindSleepSource>());
    watcher.start();
    ASSERT_TRUE(watcher.registered());

    emitPrepareForSleep(logind, true);
    emitPrepareForSleep(logind, false);
    ASSERT_TRUE(reasons.waitFor(1, 5s));
    // Lets the work already on the queue finish, so an extra report, such as one for the signal
    // before sleep, would appear in the list.
    ASSERT_TRUE(watcher.queue().sync([] {}));
    EXPECT_EQ(reasons.all(), std::vector<std::string>{"full wake"});

    watcher.stop();
    sd_bus_flush_close_unref(logind);
}

// The bus itself answers, but nobody owns the logind name. start() must report that as a failure
// instead of waiting for signals that cannot come.
TEST(LogindSleepSource, BusWithoutLogindMeansClockOnly) {
    PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "dbus-daemon is not available to host a private bus";
    }
    LogindSleepSource source;
    EXPECT_FALSE(source.start({[] {}, [] {}}));
}

// No socket exists at this address, so the connection itself fails. The result has to be the same
// plain false as for a bus without logind.
TEST(LogindSleepSource, NoBusMeansClockOnly) {
    SystemBusAddress systemBus;
    systemBus.set("unix:path=/nonexistent-nimbra/bus");
    LogindSleepSource source;
    EXPECT_FALSE(source.start({[] {}, [] {}}));
}

}  // namespace
