/*
 * Turns bursts of network change notifications into single onChange calls. The monitor's callback
 * only posts to the queue, and the debounce task is set, replaced and run there, which is why
 * pending_ needs no lock. store_ has none either, so start, stop and subscribed must not overlap.
 */
#include "Daemon/NetworkWatcher.hpp"

#include "Daemon/DaemonLog.hpp"
#include "Daemon/Platform/NetworkChangeMonitor.hpp"

namespace nimbra::daemon {

NetworkWatcher::Options NetworkWatcher::defaultOptions() {
    return Options{Clock::system(), "/etc/resolv.conf"};
}

NetworkWatcher::NetworkWatcher(std::function<void()> onChange)
    : NetworkWatcher(std::move(onChange), defaultOptions()) {}

NetworkWatcher::NetworkWatcher(std::function<void()> onChange, Options options)
    : onChange_(std::move(onChange)),
      resolvConf_(options.resolvConf.empty() ? defaultOptions().resolvConf : options.resolvConf),
      queue_(kQueueLabel, std::move(options.clock)) {}

NetworkWatcher::~NetworkWatcher() {
    stop();
}

void NetworkWatcher::start() {
    if (store_) {
        return;
    }
    auto monitor =
        std::make_unique<platform::NetworkChangeMonitor>(resolvConf_, [this] { changed(); });
    switch (monitor->start()) {
        case platform::NetworkChangeMonitor::StartResult::socketFailed:
            DaemonLog::write("network watcher: rtnetlink socket failed");
            return;
        case platform::NetworkChangeMonitor::StartResult::subscriptionFailed:
            DaemonLog::write("network watcher: subscription failed");
            return;
        case platform::NetworkChangeMonitor::StartResult::ok:
            break;
    }
    // Kept only after a successful start, so a failed attempt leaves store_ empty and start can be
    // tried again.
    store_ = std::move(monitor);
}

void NetworkWatcher::changed() {
    queue_.post([this] { restartDebounce(); });
}

void NetworkWatcher::restartDebounce() {
    // Changes at 0, 2 and 4 s give one call at 7 s; changes that keep coming less than 3 s apart
    // keep putting it off.
    if (pending_) {
        queue_.cancel(*pending_);
    }
    pending_ = queue_.postAfter(kDebounce, [this] {
        // Cleared first, so the next change does not cancel an id whose task has already run.
        pending_.reset();
        if (onChange_) {
            onChange_();
        }
    });
}

void NetworkWatcher::stop() {
    // The monitor goes first, as its callback posts to the queue shut down below.
    if (store_) {
        store_->stop();
        store_.reset();
    }
    queue_.shutdown();
}

bool NetworkWatcher::subscribed() const {
    return store_ != nullptr;
}

}  // namespace nimbra::daemon
