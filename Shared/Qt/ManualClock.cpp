#include "Shared/Qt/ManualClock.hpp"

#include <QCoreApplication>

namespace nimbra::core {

ManualClock::ManualClock(TimePoint start) : now_(start) {}

void ManualClock::settle() {
    // Posted work may post more; a few rounds let a chain of resumptions run out.
    for (int round = 0; round < 8; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ManualClock::advance(Duration by) {
    const TimePoint target = now_ + by;
    settle();
    for (;;) {
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            // Equal instants fire in the order they were set.
            if (it->second.due <= target &&
                (next == timers_.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == timers_.end()) break;
        now_ = next->second.due;
        auto fire = std::move(next->second.fire);
        timers_.erase(next);
        fire();
        settle();
    }
    now_ = target;
}

Clock::TimerId ManualClock::startTimer(Duration after, std::function<void()> fire) {
    const TimerId id = nextId_++;
    timers_.emplace(id, Timer{now_ + after, std::move(fire)});
    return id;
}

void ManualClock::stopTimer(TimerId id) {
    timers_.erase(id);
}

}  // namespace nimbra::core
