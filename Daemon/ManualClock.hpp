#pragma once

#include "Daemon/Clock.hpp"

#include <map>

namespace nimbra::daemon {

// A clock that moves only when told to, for tests. Queues using it run their delayed tasks as soon
// as `advance` has passed their deadline.
class ManualClock final : public Clock {
public:
    ManualClock();

    MonoTime monotonicNow() const override;
    WallTime wallNow() const override;
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   MonoTime deadline) override;
    ListenerId addAdvanceListener(std::function<void()> listener) override;
    void removeAdvanceListener(ListenerId id) override;

    // Moves both clocks forward by `step` in one go.
    void advance(std::chrono::nanoseconds step);
    // Moves only the wall clock, as a suspended machine or a clock change does; monotonic time
    // (like CLOCK_MONOTONIC during suspend) stands still.
    void jumpWall(std::chrono::nanoseconds step);

private:
    void notifyListeners();

    mutable std::mutex timeMutex_;
    MonoTime mono_;
    WallTime wall_;

    std::mutex listenersMutex_;
    std::map<ListenerId, std::function<void()>> listeners_;
    ListenerId nextListener_ = 1;
};

}  // namespace nimbra::daemon
