/*
 * Turns logind's sleep signal into willSleep and didWake calls. A start opens a bus connection,
 * subscribes, confirms that logind is present and only then hands the bus to a worker thread,
 * which dispatches messages and waits in poll between them. The callbacks run on that thread.
 * Stopping joins it before the bus is released, so the two threads never use the connection at
 * once.
 */
#include "Daemon/Platform/LogindSleepSource.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <poll.h>
#include <systemd/sd-bus.h>

namespace nimbra::daemon::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";

// Milliseconds until an absolute CLOCK_MONOTONIC deadline in microseconds; -1 for none.
int pollTimeout(std::uint64_t deadlineUsec) {
    if (deadlineUsec == UINT64_MAX) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                  static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    if (deadlineUsec <= nowUsec) {
        return 0;
    }
    // Rounds up so that poll does not return just before the deadline and spin: 1500 microseconds
    // left become 2 ms.
    const std::uint64_t ms = (deadlineUsec - nowUsec + 999u) / 1000u;
    // Waking early after the one-minute cap is harmless, since the loop then asks for the deadline
    // again.
    return ms > 60000u ? 60000 : static_cast<int>(ms);
}

}  // namespace

// sd-bus calls back into the source through this.
struct LogindSignal {
    static int prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LogindSleepSource*>(userdata);
        int sleeping = 0;
        // sd-bus stores a D-Bus boolean as an int, so the target must not be a C++ bool.
        if (sd_bus_message_read(message, "b", &sleeping) < 0) {
            return 0;
        }
        const auto& event = sleeping ? self->events_.willSleep : self->events_.didWake;
        if (event) {
            event();
        }
        return 0;
    }
};

LogindSleepSource::~LogindSleepSource() {
    stop();
}

bool LogindSleepSource::start(Events events) {
    // Refused before events_ is touched, because a running thread may be reading it.
    if (bus_ != nullptr) {
        return false;
    }
    events_ = std::move(events);
    if (sd_bus_open_system(&bus_) < 0) {
        bus_ = nullptr;
        return false;
    }
    if (sd_bus_match_signal(bus_, &slot_, kLogind, "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep",
                            &LogindSignal::prepareForSleep, this) < 0) {
        release();
        return false;
    }
    // A bus without logind would never send the signal.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // GetNameOwner fails when nobody owns the name, so the return code alone answers the question.
    const int owner =
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s", kLogind);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (owner < 0 || !thread_.start([this](int stopFd) { run(stopFd); })) {
        release();
        return false;
    }
    return true;
}

void LogindSleepSource::stop() {
    thread_.stop();
    release();
}

void LogindSleepSource::release() {
    // The slot goes before its bus. Both calls accept null and return null, so release can be
    // repeated and leaves the object ready for another start.
    slot_ = sd_bus_slot_unref(slot_);
    bus_ = sd_bus_flush_close_unref(bus_);
}

void LogindSleepSource::run(int stopFd) {
    for (;;) {
        const int processed = sd_bus_process(bus_, nullptr);
        if (processed < 0) {
            return;  // the bus went away; the clock check still finds wakes
        }
        if (processed > 0) {
            // More messages may already be queued inside sd-bus, where poll cannot see them, so
            // poll is reached only after a result of 0.
            continue;
        }
        std::uint64_t deadline = UINT64_MAX;
        sd_bus_get_timeout(bus_, &deadline);
        const int events = sd_bus_get_events(bus_);
        std::array<pollfd, 2> fds{
            {{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? POLLIN : events), 0},
             {stopFd, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), pollTimeout(deadline)) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
    }
}

}  // namespace nimbra::daemon::platform
