#include "Shared/Qt/Clock.hpp"

#include <cmath>
#include <map>

#include <QObject>
#include <QTimer>

namespace nimbra::core {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }

    TimerId startTimer(Duration after, std::function<void()> fire) override {
        const TimerId id = nextId_++;
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
            if (auto it = timers_.find(id); it != timers_.end()) {
                it->second->deleteLater();
                timers_.erase(it);
            }
            fire();
        });
        timers_.emplace(id, timer);
        timer->start(after);
        return id;
    }

    void stopTimer(TimerId id) override {
        if (auto it = timers_.find(id); it != timers_.end()) {
            it->second->stop();
            it->second->deleteLater();
            timers_.erase(it);
        }
    }

private:
    TimerId nextId_ = 1;
    std::map<TimerId, QTimer*> timers_;
};

constexpr double referenceOffset = 978307200.0;  // 2001-01-01 in seconds since 1970

}  // namespace

Clock& Clock::system() {
    // Never destroyed: timers still pending when the process ends (an engine's grace period)
    // stay owned, and none is touched after the application object has gone.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

double secondsSince1970(Clock::TimePoint when) {
    // Whole seconds and the fraction apart: a time given to the millisecond reads back as that
    // decimal (1700000000.25, not 1700000000.2499998).
    const auto since = when.time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) +
           std::chrono::duration<double>(since - whole).count();
}

double secondsSinceReferenceDate(Clock::TimePoint when) {
    return secondsSince1970(when) - referenceOffset;
}

std::optional<Clock::TimePoint> fromSecondsSince1970(double seconds) {
    // Nanosecond ticks in 64 bits reach about 292 years either side of 1970.
    if (!std::isfinite(seconds) || seconds > 9.0e9 || seconds < -9.0e9) return std::nullopt;
    return Clock::TimePoint(std::chrono::duration_cast<Clock::TimePoint::duration>(
        std::chrono::duration<double>(seconds)));
}

std::optional<Clock::TimePoint> fromSecondsSinceReferenceDate(double seconds) {
    return fromSecondsSince1970(seconds + referenceOffset);
}

}  // namespace nimbra::core
