#pragma once

#include <chrono>
#include <optional>

namespace nimbra::data {

// Every reading of the current time goes through a Clock so tests can run on virtual time.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // The wall clock; lives for the whole process.
    static const Clock& system();
};

// Dates the stores write as JSON numbers count seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(Clock::TimePoint when);
// Absent for a number that is not finite or lies beyond the clock's range.
std::optional<Clock::TimePoint> fromSecondsSinceReferenceDate(double seconds);
double secondsSince1970(Clock::TimePoint when);

}  // namespace nimbra::data
