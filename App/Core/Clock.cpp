/*
 * Provides sleeps that coroutines can await and the system clock, which runs them on Qt timers.
 * SleepAwaiter sets a timer against a cancel callback; whichever comes first marks it finished and
 * disarms the other.
 */
#include "App/Core/Clock.hpp"

#include <coroutine>
#include <map>
#include <memory>

#include <QCoreApplication>
#include <QTimer>

namespace nimbra::core {

struct SleepAwaiter {
    Clock& clock;
    Clock::Duration duration;
    CancelToken token;

    std::coroutine_handle<> waiting{};
    Clock::TimerId timer = 0;
    CancelToken::Registration registration{};
    bool finished = false;
    bool fullTime = false;

    bool await_ready() {
        // Cancellation is tested first, so a zero-length sleep on a cancelled token gives false,
        // while on a live token it gives true without suspending.
        if (token.isCancelled()) return true;
        if (duration.count() <= 0) fullTime = true;
        return fullTime;
    }

    void await_suspend(std::coroutine_handle<> handle) {
        waiting = handle;
        timer = clock.startTimer(duration, [this] {
            if (finished) return;
            finished = fullTime = true;
            // Dropped before resuming, because the awaiter may be destroyed as the coroutine runs
            // on.
            registration.reset();
            waiting.resume();
        });
        // Registered after the timer has started, so the callback has a valid timer id to stop.
        registration = token.onCancel([this] {
            if (finished) return;
            finished = true;
            clock.stopTimer(timer);
            // Never resume inside the canceller's own call.
            auto handle = waiting;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }

    bool await_resume() const { return fullTime; }
};

// Awaiters and call arguments stay out of co_await expressions: GCC 12 can destroy such
// temporaries twice.
QCoro::Task<bool> Clock::sleep(Duration duration, const CancelToken& token) {
    SleepAwaiter awaiter{*this, duration, token};
    co_return co_await std::move(awaiter);
}

QCoro::Task<bool> Clock::sleep(Duration duration) {
    // Lives in this coroutine's frame, because the other overload takes the token by reference and
    // needs it for the whole wait.
    const CancelToken never;
    auto task = sleep(duration, never);
    co_return co_await task;
}

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }

protected:
    TimerId startTimer(Duration after, std::function<void()> fire) override {
        const TimerId id = nextId_++;
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
            if (auto it = timers_.find(id); it != timers_.end()) {
                // The timer is still emitting its signal here, so it is deleted later. It leaves
                // the map before fire() runs, so stopping the same id from there does nothing.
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
        // An id that has already fired or been stopped is no longer in the map and is ignored.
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

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace nimbra::core
