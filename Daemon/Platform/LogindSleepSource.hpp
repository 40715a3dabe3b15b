#pragma once

#include "Daemon/Platform/PollThread.hpp"
#include "Daemon/Platform/SleepSource.hpp"

struct sd_bus;
struct sd_bus_slot;

namespace nimbra::daemon::platform {

// logind's PrepareForSleep signal on the system bus (the address in DBUS_SYSTEM_BUS_ADDRESS when
// set). No inhibitor lock is taken: the daemon never delays or vetoes sleep.
class LogindSleepSource final : public SleepSource {
public:
    LogindSleepSource() = default;
    ~LogindSleepSource() override;

    bool start(Events events) override;
    void stop() override;

private:
    friend struct LogindSignal;

    void run(int stopFd);
    void release();

    Events events_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    PollThread thread_;
};

}  // namespace nimbra::daemon::platform
