#pragma once

#include "Daemon/Platform/PollThread.hpp"

#include <filesystem>
#include <functional>

namespace nimbra::daemon::platform {

// Reports changes of links, addresses and routes (rtnetlink) and of the resolver file (inotify on
// its directory, since the file is usually replaced by a rename or is a symbolic link that gets
// swapped). `onChange` runs on the monitor's own thread, once per batch of messages.
class NetworkChangeMonitor {
public:
    enum class StartResult { ok, socketFailed, subscriptionFailed };

    NetworkChangeMonitor(std::filesystem::path resolvConf, std::function<void()> onChange);
    ~NetworkChangeMonitor();

    NetworkChangeMonitor(const NetworkChangeMonitor&) = delete;
    NetworkChangeMonitor& operator=(const NetworkChangeMonitor&) = delete;

    StartResult start();
    void stop();

private:
    void run(int stopFd);
    bool drainNetlink();
    bool drainInotify();
    void closeDescriptors();

    const std::filesystem::path resolvConf_;
    const std::function<void()> onChange_;
    int netlink_ = -1;
    int inotify_ = -1;
    PollThread thread_;
};

}  // namespace nimbra::daemon::platform
