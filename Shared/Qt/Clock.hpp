#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace nimbra::core {

// The application's one clock: every reading of the time, every pause and every periodic wait
// goes through it, so tests run long loops on virtual time. Plain C++, so that the records and
// stores read the time through it without depending on the event-loop layer; waiting on it is
// core::sleep (App/Core/Sleep.hpp). Timers belong to the thread that starts them (the main
// thread).
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Duration = std::chrono::milliseconds;
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    // Calls `fire` once, `after` from now, on the calling thread's event loop, unless the timer is
    // stopped first.
    virtual TimerId startTimer(Duration after, std::function<void()> fire) = 0;
    virtual void stopTimer(TimerId id) = 0;

    // The wall clock and Qt timers; lives for the whole process.
    static Clock& system();
};

double secondsSince1970(Clock::TimePoint when);
// Dates the stores write as JSON numbers count seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(Clock::TimePoint when);
// Absent for a number that is not finite or lies beyond the clock's range.
std::optional<Clock::TimePoint> fromSecondsSinceReferenceDate(double seconds);
// Seconds since 1970 as a time point; absent when not finite or beyond the clock's range.
std::optional<Clock::TimePoint> fromSecondsSince1970(double seconds);

}  // namespace nimbra::core
