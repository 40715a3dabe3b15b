#pragma once

#include <functional>
#include <thread>

namespace nimbra::daemon::platform {

// A thread that waits on descriptors, with a descriptor of its own that becomes readable when it
// must stop. The body polls that descriptor along with its own and returns once it is readable.
class PollThread {
public:
    PollThread() = default;
    ~PollThread();

    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;

    // False when the stop descriptor or the thread cannot be created.
    bool start(std::function<void(int stopFd)> body);
    // Wakes the body, waits for it and releases the descriptor. Idempotent.
    void stop();

private:
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace nimbra::daemon::platform
