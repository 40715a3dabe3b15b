#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "App/Data/Stores/Clock.hpp"

namespace nimbra::core {

// The one clock of the application's event loop: every reading of the time, every pause and every
// periodic wait goes through it, so tests run long loops on virtual time. Main thread only.
class Clock : public data::Clock {
public:
    using Duration = std::chrono::milliseconds;
    using TimerId = std::uint64_t;

    // Resumes once `duration` has passed on this clock, or early, on a later turn of the event
    // loop, when the token is cancelled. True when the whole time passed. The token must outlive
    // the wait.
    QCoro::Task<bool> sleep(Duration duration);
    QCoro::Task<bool> sleep(Duration duration, const CancelToken& token);

    // The wall clock and Qt timers; lives for the whole process.
    static Clock& system();

protected:
    friend struct SleepAwaiter;
    // Calls `fire` once, `after` from now, unless the timer is stopped first.
    virtual TimerId startTimer(Duration after, std::function<void()> fire) = 0;
    virtual void stopTimer(TimerId id) = 0;
};

}  // namespace nimbra::core
