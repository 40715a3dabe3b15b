#include "App/Data/Stores/Clock.hpp"

namespace nimbra::data {

namespace {
class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace nimbra::data
