/*
 * Pairs a thread with an eventfd that asks it to finish. stopFd_ doubles as the running flag:
 * start refuses while it is set, and stop clears it only after the join, so the body never waits
 * on a closed descriptor.
 */
#include "Daemon/Platform/PollThread.hpp"

#include <cstdint>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

namespace nimbra::daemon::platform {

PollThread::~PollThread() {
    stop();
}

bool PollThread::start(std::function<void(int stopFd)> body) {
    if (stopFd_ >= 0) {
        return false;
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        return false;
    }
    try {
        thread_ = std::thread([body = std::move(body), fd = stopFd_] { body(fd); });
    } catch (const std::system_error&) {
        close(stopFd_);
        stopFd_ = -1;
        return false;
    }
    return true;
}

void PollThread::stop() {
    if (stopFd_ < 0) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) {
        // The body must not call stop itself, as a thread cannot join itself.
        thread_.join();
    }
    close(stopFd_);
    stopFd_ = -1;
}

}  // namespace nimbra::daemon::platform
