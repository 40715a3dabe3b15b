#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace nimbra::daemon {

// The one source of time for the daemon's queues and timers, so tests can run them on virtual time.
class Clock {
public:
    using MonoTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;
    using ListenerId = std::uint64_t;

    virtual ~Clock() = default;

    virtual MonoTime monotonicNow() const = 0;
    virtual WallTime wallNow() const = 0;

    // Blocks on `cv` (with `lock` held) until notified or until `deadline` has come on this clock.
    // Spurious returns are allowed; callers re-check.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           MonoTime deadline) = 0;

    // Called after the clock has been moved from outside (a manual clock); a real clock never calls
    // it. Once removeAdvanceListener returns, the listener is not running and will not run again.
    virtual ListenerId addAdvanceListener(std::function<void()> listener) = 0;
    virtual void removeAdvanceListener(ListenerId id) = 0;

    // The process-wide real clock.
    static std::shared_ptr<Clock> system();
};

}  // namespace nimbra::daemon
