/*
 * Measures whether UDP traffic passes between two network namespaces by sending without pause from
 * one and counting arrivals in the other. The constructor starts the receiver, waits until it is
 * bound, and only then starts the sender, so early datagrams are not lost to a missing socket. The
 * threads and the caller share nothing but atomics, and the destructor stops and joins both
 * threads.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace nimbra::test {

// Counts datagrams that get out: one thread in the sender's network namespace sends to
// `address`:`port` in a tight loop, another in the receiver's namespace, which owns that
// address, counts what arrives. Namespaces are given as paths such as /proc/PID/ns/net.
class DatagramProbe {
public:
    DatagramProbe(const std::string& senderNetns, const std::string& receiverNetns,
                  const std::string& address, uint16_t port) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        // Each end needs its own thread because setns moves only the calling thread, which leaves
        // the rest of the test in its namespace.
        receiver_ = std::thread([this, receiverNetns, target] {
            if (!enter(receiverNetns)) return readyFailed();
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Binding to the target address works only where that address is local, hence the
            // receiver's namespace.
            if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
                return readyFailed();
            listening_ = true;
            char buffer[64];
            while (!stop_) {
                pollfd waiting{fd, POLLIN, 0};
                // The 50 ms limit lets the loop notice stop_ even when nothing arrives.
                if (poll(&waiting, 1, 50) > 0 && recv(fd, buffer, sizeof buffer, 0) >= 0)
                    ++received_;
            }
            close(fd);
        });
        while (!listening_ && !failed_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // With no receiver there is no use in sending, so sender_ stays unstarted and ready() is
        // false.
        if (failed_) return;
        sender_ = std::thread([this, senderNetns, target] {
            if (!enter(senderNetns)) return readyFailed();
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Connecting a UDP socket sends nothing; it fixes the destination for the plain send
            // calls below.
            if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target))
                return readyFailed();
            sending_ = true;
            const char payload[] = "probe";
            while (!stop_) {
                // Refused sends fail at once; what matters is only what arrives.
                (void)send(fd, payload, sizeof payload, MSG_DONTWAIT);
                // Counts attempts, refused ones included, so sent() can grow while received()
                // stands still.
                ++sent_;
            }
            close(fd);
        });
        while (!sending_ && !failed_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~DatagramProbe() {
        stop_ = true;
        // A thread that was never started is not joinable, and joining it would throw.
        if (sender_.joinable()) sender_.join();
        if (receiver_.joinable()) receiver_.join();
    }
    DatagramProbe(const DatagramProbe&) = delete;
    DatagramProbe& operator=(const DatagramProbe&) = delete;

    bool ready() const { return sending_ && !failed_; }
    long sent() const { return sent_; }
    long received() const { return received_; }
    // Starts counting arrivals from zero.
    void reset() { received_ = 0; }
    // Returns as soon as one datagram has been counted since the last reset, or false once the
    // limit has passed.
    bool waitForArrival(std::chrono::milliseconds limit = std::chrono::seconds(3)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received_ == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return received_ > 0;
    }

private:
    // The descriptor is needed only for the setns call, so it is closed whether or not that
    // succeeds.
    static bool enter(const std::string& netns) {
        int fd = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return entered;
    }
    void readyFailed() { failed_ = true; }

    std::atomic<bool> stop_{false}, listening_{false}, sending_{false}, failed_{false};
    std::atomic<long> sent_{0}, received_{0};
    std::thread receiver_, sender_;
};

}  // namespace nimbra::test
