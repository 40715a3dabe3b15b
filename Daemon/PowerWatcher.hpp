#pragma once

#include "Daemon/Clock.hpp"
#include "Daemon/Platform/SleepSource.hpp"
#include "Daemon/SerialQueue.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace nimbra::daemon {

// Tells the supervisor that the machine woke from sleep: from the system's sleep notifications
// ("full wake") and from a 15 s clock check that sees the wall clock jump ("slept N s"), which
// also works without the notifications. `onWake` runs on `queue`.
class PowerWatcher {
public:
    using WakeCallback = std::function<void(const std::string& reason)>;

    static constexpr std::chrono::seconds kTickPeriod{15};
    // Three periods: a longer gap between ticks means the machine slept.
    static constexpr double kSleepGapSeconds = 45.0;
    static constexpr const char* kQueueLabel = "eu.nimbra-vpn.mac.daemon.power";

    // The system clock and logind.
    explicit PowerWatcher(WakeCallback onWake);
    // A null `source` means no sleep notifications: the clock check alone finds wakes.
    PowerWatcher(WakeCallback onWake, std::shared_ptr<Clock> clock,
                 std::unique_ptr<platform::SleepSource> source);
    ~PowerWatcher();

    PowerWatcher(const PowerWatcher&) = delete;
    PowerWatcher& operator=(const PowerWatcher&) = delete;

    void start();
    // Ends the notifications, the timer and the queue. Not from `onWake`.
    void stop();

    // The timer's handler; runs on `queue`.
    void checkClock();

    // Whether the sleep notifications are being received.
    bool registered() const { return registered_; }
    SerialQueue& queue() { return queue_; }

private:
    void didWake();
    void scheduleTick(Clock::MonoTime deadline);

    const WakeCallback onWake_;
    const std::shared_ptr<Clock> clock_;
    std::unique_ptr<platform::SleepSource> source_;
    bool registered_ = false;
    bool started_ = false;
    // Touched on queue_ only once started.
    Clock::WallTime lastTick_;
    SerialQueue queue_;  // last: it stops first, while the fields its tasks use still exist
};

}  // namespace nimbra::daemon
