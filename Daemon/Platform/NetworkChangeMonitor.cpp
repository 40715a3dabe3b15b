/*
 * Waits in one poll for kernel network messages, for events in the resolver file's directory and
 * for the stop descriptor. Each drain empties its queue and answers only whether something
 * relevant came, so the callback is not told what changed. Both descriptors are opened before the
 * thread that uses them starts, and closed only after it has been joined.
 */
#include "Daemon/Platform/NetworkChangeMonitor.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbra::daemon::platform {

NetworkChangeMonitor::NetworkChangeMonitor(std::filesystem::path resolvConf,
                                           std::function<void()> onChange)
    : resolvConf_(std::move(resolvConf)), onChange_(std::move(onChange)) {}

NetworkChangeMonitor::~NetworkChangeMonitor() {
    stop();
}

NetworkChangeMonitor::StartResult NetworkChangeMonitor::start() {
    netlink_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlink_ < 0) {
        return StartResult::socketFailed;
    }

    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Binding to these groups is the subscription itself. nl_pid stays 0 so that the kernel
    // assigns a free port id.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE;
    bool subscribed = bind(netlink_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;

    if (subscribed) {
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // A bare file name has an empty parent path, so the current directory stands in; for
        // /etc/resolv.conf the watch is on /etc.
        const auto dir = resolvConf_.parent_path().empty() ? std::filesystem::path(".")
                                                           : resolvConf_.parent_path();
        subscribed = inotify_ >= 0 &&
                     inotify_add_watch(
                         inotify_, dir.c_str(),
                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) >= 0;
    }
    if (subscribed) {
        // Started last, because run fills its poll set once, on entry.
        subscribed = thread_.start([this](int stopFd) { run(stopFd); });
    }
    if (!subscribed) {
        closeDescriptors();
        return StartResult::subscriptionFailed;
    }
    return StartResult::ok;
}

void NetworkChangeMonitor::stop() {
    thread_.stop();
    closeDescriptors();
}

void NetworkChangeMonitor::closeDescriptors() {
    // Resetting each descriptor to -1 makes a second call harmless and keeps a reused number from
    // being closed by mistake.
    for (int* fd : {&netlink_, &inotify_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void NetworkChangeMonitor::run(int stopFd) {
    std::array<pollfd, 3> fds{{{netlink_, POLLIN, 0}, {inotify_, POLLIN, 0}, {stopFd, POLLIN, 0}}};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // With POLLNVAL, a descriptor that is not open, poll would return at once every time, so
        // the loop ends instead of spinning.
        if (fds[2].revents != 0 || ((fds[0].revents | fds[1].revents) & POLLNVAL) != 0) {
            return;
        }
        bool changed = false;
        // Tests for any event, not just POLLIN: a receive overflow shows up as POLLERR and is
        // cleared by reading the socket.
        if (fds[0].revents != 0) {
            changed = drainNetlink() || changed;
        }
        if (fds[1].revents != 0) {
            // The drain must stand left of the operator: the other way round, a netlink change
            // would skip it and the unread events would wake poll again at once.
            changed = drainInotify() || changed;
        }
        if (changed) {
            onChange_();
        }
    }
}

bool NetworkChangeMonitor::drainNetlink() {
    bool changed = false;
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const auto got = recvfrom(netlink_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Messages were lost to an overflow: something changed.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            // The loop's only exit, normally reached with EAGAIN once the queue is empty.
            return changed;
        }
        // Only the kernel speaks for the system's network state.
        if (got > 0 && sender.nl_pid == 0) {
            changed = true;
        }
    }
}

bool NetworkChangeMonitor::drainInotify() {
    bool changed = false;
    const std::string name = resolvConf_.filename().string();
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const auto got = read(inotify_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return changed;
        }
        // Records vary in length: a 16-byte header, then len bytes of padded name. With len 16,
        // the next record starts 32 bytes further on.
        for (std::size_t offset = 0;
             offset + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* eventName = buffer.data() + offset + sizeof(inotify_event);
            // An overflow event carries no name and means that events were lost, so it counts as a
            // change. Names are padded with null bytes, hence strnlen.
            if ((event.mask & IN_Q_OVERFLOW) != 0 ||
                (event.len > 0 && name == std::string(eventName, strnlen(eventName, event.len)))) {
                changed = true;
            }
            offset += sizeof(inotify_event) + event.len;
        }
    }
}

}  // namespace nimbra::daemon::platform
