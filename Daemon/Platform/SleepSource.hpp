#pragma once

#include <functional>

namespace nimbra::daemon::platform {

// The system's sleep and wake notifications. The events may arrive on any thread.
class SleepSource {
public:
    struct Events {
        std::function<void()> willSleep;
        std::function<void()> didWake;
    };

    virtual ~SleepSource() = default;

    // False when the system's notifications are not available.
    virtual bool start(Events events) = 0;
    // After it returns no event is delivered any more. Idempotent.
    virtual void stop() = 0;
};

}  // namespace nimbra::daemon::platform
