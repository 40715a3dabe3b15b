/*
 * Supplies the wall clock and converts its time points to and from the seconds since 2001 used in
 * stored JSON.
 */
#include "App/Data/Stores/Clock.hpp"

#include <cmath>

namespace nimbra::data {

namespace {
class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

const Clock& Clock::system() {
    // Built on the first call, which the language makes safe when several threads arrive together.
    static const SystemClock clock;
    return clock;
}

namespace {
constexpr double referenceOffset = 978307200.0;  // 2001-01-01 in seconds since 1970
}  // namespace

double secondsSince1970(Clock::TimePoint when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

double secondsSinceReferenceDate(Clock::TimePoint when) {
    return secondsSince1970(when) - referenceOffset;
}

std::optional<Clock::TimePoint> fromSecondsSinceReferenceDate(double seconds) {
    const double unix = seconds + referenceOffset;
    // Nanosecond ticks in 64 bits reach about 292 years either side of 1970.
    if (!std::isfinite(unix) || unix > 9.0e9 || unix < -9.0e9) return std::nullopt;
    // Must follow the range check, since converting a double too large for the tick type is
    // undefined. An input of 0 gives 978307200.
    return Clock::TimePoint(std::chrono::duration_cast<Clock::TimePoint::duration>(
        std::chrono::duration<double>(unix)));
}

}  // namespace nimbra::data
