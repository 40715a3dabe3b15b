/*
 * Suspends a coroutine until a timer fires or a token is cancelled, and says which came first. The
 * timer and the cancel callback share one awaiter; whichever runs first sets finished, so the
 * coroutine is resumed once.
 */
#include "App/Core/Sleep.hpp"

#include <coroutine>

#include <QCoreApplication>

namespace nimbra::core {

namespace {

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
        // Checked before the duration, so a cancelled token gives false even for a wait of zero.
        if (token.isCancelled()) return true;
        if (duration.count() <= 0) fullTime = true;
        return fullTime;
    }

    void await_suspend(std::coroutine_handle<> handle) {
        waiting = handle;
        timer = clock.startTimer(duration, [this] {
            if (finished) return;
            finished = fullTime = true;
            // Done before resume(), which may run the coroutine to its end and destroy this
            // awaiter.
            registration.reset();
            waiting.resume();
        });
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

}  // namespace

// Awaiters and call arguments stay out of co_await expressions: GCC 12 can destroy such
// temporaries twice.
QCoro::Task<bool> sleep(Clock& clock, Clock::Duration duration, const CancelToken& token) {
    SleepAwaiter awaiter{clock, duration, token};
    co_return co_await std::move(awaiter);
}

QCoro::Task<bool> sleep(Clock& clock, Clock::Duration duration) {
    // Lives in this coroutine's frame until the inner wait ends, since sleep() takes it by
    // reference.
    const CancelToken never;
    auto task = sleep(clock, duration, never);
    co_return co_await task;
}

}  // namespace nimbra::core
