/*
 * Serves one connection at a time on a thread that lives from construction to destruction. Each
 * request is recorded before the script runs on that same thread, so a client that has its answer
 * will find its request in the list.
 */
#pragma once

// A daemon stand-in on a Unix socket: each connection has its request line read and kept, then
// the script answers it (or does not); the connection is closed after the script returns.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace nimbra::test {

// One send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a client that hung
// up into an error return instead of a fatal SIGPIPE.
inline void writeAllTo(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// A socket bound at `path` and not listening.
inline int boundUnixSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "bind " << path;
    return fd;
}

class ScriptedDaemon {
public:
    using Script = std::function<void(int fd, const std::string& request)>;

    ScriptedDaemon(std::string path, Script script)
        : path_(std::move(path)), script_(std::move(script)) {
        listener_ = boundUnixSocket(path_);
        if (::listen(listener_, 8) != 0) ADD_FAILURE() << "cannot listen on " << path_;
        // Started after listen, so clients can connect once the constructor returns, and in the
        // body because mutex_ and requests_ are declared after thread_.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedDaemon() {
        // An idle thread sees this within one 20 ms poll; a running script must return before the
        // join ends.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    ScriptedDaemon(const ScriptedDaemon&) = delete;
    ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

    const std::string& path() const { return path_; }
    // Returns a copy, as serve() may append meanwhile.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string request;
            // Read bytewise so that anything after the newline stays in the socket for the script.
            char c;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n') request.push_back(c);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            // Called without the lock, so a script may call requests().
            script_(fd, request);
            ::close(fd);
        }
    }

    std::string path_;
    Script script_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace nimbra::test
