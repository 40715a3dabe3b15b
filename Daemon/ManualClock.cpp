/*
 * Holds monotonic and wall time as plain values under one mutex. A change is made first and
 * announced afterwards through the registered listeners, whose notifications wake threads blocked
 * in waitUntil. That wait has no timeout, so a woken caller has to check its deadline again and
 * wait anew if it has not come.
 */
#include "Daemon/ManualClock.hpp"

namespace nimbra::daemon {

ManualClock::ManualClock()
    : mono_(MonoTime{} + std::chrono::hours(1)),
      // 2024-01-01 00:00:00 UTC: a fixed, readable starting point.
      wall_(WallTime{} + std::chrono::seconds(1704067200)) {}

Clock::MonoTime ManualClock::monotonicNow() const {
    std::lock_guard guard(timeMutex_);
    return mono_;
}

Clock::WallTime ManualClock::wallNow() const {
    std::lock_guard guard(timeMutex_);
    return wall_;
}

void ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            MonoTime deadline) {
    if (monotonicNow() >= deadline) {
        return;
    }
    // Listeners notify under the waiter's own mutex, so no advance is missed between the check
    // above and the wait.
    cv.wait(lock);
}

Clock::ListenerId ManualClock::addAdvanceListener(std::function<void()> listener) {
    std::lock_guard guard(listenersMutex_);
    const ListenerId id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void ManualClock::removeAdvanceListener(ListenerId id) {
    std::lock_guard guard(listenersMutex_);
    listeners_.erase(id);
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    {
        std::lock_guard guard(timeMutex_);
        mono_ += step;
        wall_ += std::chrono::duration_cast<WallTime::duration>(step);
    }
    // timeMutex_ is released by now, so listeners and woken waiters can read the new time.
    notifyListeners();
}

void ManualClock::jumpWall(std::chrono::nanoseconds step) {
    {
        std::lock_guard guard(timeMutex_);
        wall_ += std::chrono::duration_cast<WallTime::duration>(step);
    }
    notifyListeners();
}

// Callbacks run with listenersMutex_ held: a listener must not add or remove listeners or move the
// clock, and once removeAdvanceListener returns, its callback is no longer running.
void ManualClock::notifyListeners() {
    std::lock_guard guard(listenersMutex_);
    for (auto& [id, listener] : listeners_) {
        listener();
    }
}

}  // namespace nimbra::daemon
