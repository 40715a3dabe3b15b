#pragma once

#include "Daemon/Clock.hpp"
#include "Daemon/SerialQueue.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace nimbra::daemon {

namespace platform {
class NetworkChangeMonitor;
}

// Tells the supervisor that the machine's network state changed (links, addresses, routes, the
// resolver file), once per burst: `onChange` runs on `queue` 3 s after the last change.
class NetworkWatcher {
public:
    static constexpr std::chrono::seconds kDebounce{3};
    static constexpr const char* kQueueLabel = "eu.nimbra-vpn.daemon.network";

    struct Options {
        std::shared_ptr<Clock> clock;
        std::filesystem::path resolvConf;
    };
    static Options defaultOptions();

    explicit NetworkWatcher(std::function<void()> onChange);
    NetworkWatcher(std::function<void()> onChange, Options options);
    ~NetworkWatcher();

    NetworkWatcher(const NetworkWatcher&) = delete;
    NetworkWatcher& operator=(const NetworkWatcher&) = delete;

    // Subscribes to the change notifications; failures are logged and leave the watcher idle.
    void start();
    // Restarts the debounce; callable from any thread.
    void changed();
    // Ends the subscription and the queue; a pending call is dropped. Not from `onChange`.
    void stop();

    bool subscribed() const;
    SerialQueue& queue() { return queue_; }

private:
    void restartDebounce();

    const std::function<void()> onChange_;
    const std::filesystem::path resolvConf_;
    std::unique_ptr<platform::NetworkChangeMonitor> store_;
    std::optional<SerialQueue::TaskId> pending_;  // touched on queue_ only
    SerialQueue queue_;  // last: it stops first, while the fields its tasks use still exist
};

}  // namespace nimbra::daemon
