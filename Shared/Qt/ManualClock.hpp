#pragma once

#include <functional>
#include <map>
#include <utility>

#include "Shared/Qt/Clock.hpp"

namespace nimbra::core {

// Virtual time for tests: nothing moves until advance() or set() is called.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1767621787)));

    TimePoint now() const override { return now_; }
    TimerId startTimer(Duration after, std::function<void()> fire) override;
    void stopTimer(TimerId id) override;

    // Moves the time forward, firing every timer that falls due on the way at its own instant, in
    // order, and handing the event loop its posted work after each.
    void advance(Duration by);
    // Puts the time at `when`, forward or back, firing no timer and leaving the event loop alone.
    void set(TimePoint when) { now_ = when; }
    // Hands the event loop its posted work without moving the time.
    static void settle();
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Timer {
        TimePoint due;
        std::function<void()> fire;
    };

    TimePoint now_;
    TimerId nextId_ = 1;
    std::map<TimerId, Timer> timers_;
};

}  // namespace nimbra::core
