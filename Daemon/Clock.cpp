/*
 * Backs the real clock with the standard steady and system clocks, through one shared instance
 * that is built on the first call of Clock::system.
 */
#include "Daemon/Clock.hpp"

namespace nimbra::daemon {

namespace {

class SystemClock final : public Clock {
public:
    MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   MonoTime deadline) override {
        cv.wait_until(lock, deadline);
    }

    // Listeners are dropped and share id 0, as nothing moves this clock from outside.
    ListenerId addAdvanceListener(std::function<void()>) override { return 0; }
    void removeAdvanceListener(ListenerId) override {}
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace nimbra::daemon
