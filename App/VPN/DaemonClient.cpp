#include "App/VPN/DaemonClient.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "App/Core/Blocking.hpp"

namespace nimbra::vpn {

namespace {

using Kind = DaemonClient::ClientError::Kind;

DaemonClient::Result failure(Kind kind, std::string text = {}) {
    return {Json(), DaemonClient::ClientError{kind, std::move(text)}};
}

DaemonClient::Result systemFailure(const char* step, int error) {
    return failure(Kind::unreachable, std::string(step) + ": " + std::strerror(error));
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string DaemonClient::ClientError::description() const {
    switch (kind) {
        case Kind::unreachable:
            return "unreachable(\"" + text + "\")";
        case Kind::notInstalled:
            return "notInstalled";
        case Kind::badResponse:
            return "badResponse";
        case Kind::unwritable:
            return text;
    }
    return "unknown";
}

DaemonClient::DaemonClient(std::string path) : path_(std::move(path)) {}

QCoro::Task<DaemonClient::Result> DaemonClient::send(Json request, double timeout) {
    // Kept out of the co_await expression: GCC 12 mishandles temporaries there.
    auto exchange = [request = std::move(request), path = path_, timeout] {
        return blockingSend(request, path, timeout);
    };
    auto task = core::runBlocking(std::move(exchange));
    co_return co_await task;
}

DaemonClient::Result DaemonClient::blockingSend(const Json& request, const std::string& path,
                                                double timeout) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failure(Kind::notInstalled);

    std::string bytes;
    try {
        bytes = request.dump();
    } catch (const Json::exception& e) {
        return failure(Kind::unwritable, e.what());
    }
    bytes.push_back('\n');

    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return systemFailure("socket", errno);

    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout);
    limit.tv_usec = static_cast<suseconds_t>((timeout - std::floor(timeout)) * 1'000'000);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit the address record.
    if (path.size() >= sizeof address.sun_path) return systemFailure("connect", ENAMETOOLONG);
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return systemFailure("connect", errno);

    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n =
            ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemFailure("write", errno);
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemFailure("read", errno);
        }
        if (n == 0) break;
        reply.append(buffer.data(), static_cast<std::size_t>(n));
        if (reply.size() > maxReplyBytes) return failure(Kind::badResponse);
        if (reply.find('\n', reply.size() - static_cast<std::size_t>(n)) != std::string::npos)
            break;
    }

    const auto end = reply.find('\n');
    if (end == std::string::npos) return failure(Kind::badResponse);
    Json parsed = Json::parse(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(end),
                              nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return failure(Kind::badResponse);
    return {std::move(parsed), std::nullopt};
}

}  // namespace nimbra::vpn
