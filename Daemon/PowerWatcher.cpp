#include "Daemon/PowerWatcher.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/Platform/LogindSleepSource.hpp"

namespace nimbra::daemon {

PowerWatcher::PowerWatcher(WakeCallback onWake)
    : PowerWatcher(std::move(onWake), Clock::system(),
                   std::make_unique<platform::LogindSleepSource>()) {}

PowerWatcher::PowerWatcher(WakeCallback onWake, std::shared_ptr<Clock> clock,
                           std::unique_ptr<platform::SleepSource> source)
    : onWake_(std::move(onWake)),
      clock_(clock ? std::move(clock) : Clock::system()),
      source_(std::move(source)),
      lastTick_(clock_->wallNow()),
      queue_(kQueueLabel, clock_) {}

PowerWatcher::~PowerWatcher() {
    stop();
}

void PowerWatcher::start() {
    if (started_) {
        return;
    }
    started_ = true;
    registered_ =
        source_ && source_->start(platform::SleepSource::Events{
                       // Nothing to allow: no inhibitor lock is held, so sleep goes ahead.
                       [] {},
                       [this] { queue_.post([this] { didWake(); }); },
                   });
    if (!registered_) {
        DaemonLog::write("power: logind PrepareForSleep failed — relying on the clock only");
    }
    scheduleTick(clock_->monotonicNow() + kTickPeriod);
    DaemonLog::write("power: watching sleep and wake");
}

void PowerWatcher::stop() {
    if (source_) {
        source_->stop();
    }
    queue_.shutdown();
}

void PowerWatcher::didWake() {
    lastTick_ = clock_->wallNow();
    if (onWake_) {
        onWake_("full wake");
    }
}

// Monotonic time stands still during suspend, so the first tick after a wake comes at most one
// period later and sees the whole sleep in the wall-clock gap.
void PowerWatcher::scheduleTick(Clock::MonoTime deadline) {
    queue_.postAt(deadline, [this, deadline] {
        checkClock();
        auto next = deadline + kTickPeriod;
        const auto now = clock_->monotonicNow();
        if (next <= now) {
            next = now + kTickPeriod;  // ticks missed while the queue was busy are not made up
        }
        scheduleTick(next);
    });
}

void PowerWatcher::checkClock() {
    const auto now = clock_->wallNow();
    const double elapsed = std::chrono::duration<double>(now - lastTick_).count();
    lastTick_ = now;
    if (elapsed > kSleepGapSeconds && onWake_) {
        onWake_("slept " + std::to_string(static_cast<long long>(elapsed)) + " s");
    }
}

}  // namespace nimbra::daemon
