#pragma once

#include <chrono>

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

}  // namespace nimbra::data
