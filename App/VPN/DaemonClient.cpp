#include "App/VPN/DaemonClient.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <QSocketNotifier>

#include "App/Core/Blocking.hpp"
#include "App/Core/Completion.hpp"

namespace nimbra::vpn {

namespace {

using ErrorKind = protocol::ExchangeError::Kind;

protocol::ExchangeError daemonCallError(const char* step, int error) {
    return {ErrorKind::unreachable, std::string(step) + ": " + std::strerror(error)};
}

DaemonClient::Result daemonFailure(protocol::ExchangeError error) {
    return {Json(), std::move(error)};
}

// The socket, closed when the exchange ends however it ends.
struct DaemonSocket {
    int fd = -1;
    DaemonSocket() = default;
    DaemonSocket(const DaemonSocket&) = delete;
    DaemonSocket& operator=(const DaemonSocket&) = delete;
    ~DaemonSocket() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether `fd` became ready before `timeout` seconds passed (0 or less: no limit). The
// notifier's signal is private, so it is relayed through a completion rather than awaited.
QCoro::Task<bool> daemonSocketReady(int fd, QSocketNotifier::Type type, double timeout) {
    QSocketNotifier notifier(qintptr(fd), type);
    core::Completion<bool> ready;
    QObject::connect(&notifier, &QSocketNotifier::activated,
                     [ready]() mutable { ready.set(true); });
    if (timeout <= 0) {
        auto waiting = ready.wait();
        co_return co_await waiting;
    }
    auto waiting = ready.wait(core::Clock::system(), DaemonClient::waitLimit(timeout));
    const auto fired = co_await waiting;
    co_return fired.has_value();
}

}  // namespace

DaemonClient::DaemonClient(std::string path) : path_(std::move(path)) {}

std::chrono::milliseconds DaemonClient::waitLimit(double timeout) {
    // Whole microseconds first, so that 0.29 s is not a hair over 290 ms.
    const long long micros = std::llround(timeout * 1'000'000);
    return std::chrono::milliseconds(std::max(1LL, (micros + 999) / 1000));
}

// The exchange runs on the caller's event loop with a non-blocking socket: the status monitor
// asks every 2 s while a tunnel is up, and a hand-over to a pool thread and back doubled the
// wake-ups of an application that otherwise sleeps. Each wait for the socket is bounded by
// `timeout` like each blocking write and read of protocol::exchange, with the same errors.
QCoro::Task<DaemonClient::Result> DaemonClient::send(Json request, double timeout) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) co_return daemonFailure({ErrorKind::notInstalled, {}});
    std::string line;
    if (auto error = protocol::requestLine(request, line)) co_return daemonFailure(*error);

    DaemonSocket socket;
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket.fd < 0) co_return daemonFailure(daemonCallError("socket", errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path)
        co_return daemonFailure(daemonCallError("connect", ENAMETOOLONG));
    std::memcpy(address.sun_path, path_.data(), path_.size());
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full backlog: only a blocking connect waits for room, bounded by the timeout.
        if (errno == EAGAIN) {
            auto exchange = [request = std::move(request), path = path_, timeout] {
                return blockingSend(request, path, timeout);
            };
            auto task = core::runBlocking(std::move(exchange));
            co_return co_await task;
        }
        co_return daemonFailure(daemonCallError("connect", errno));
    }

    std::optional<protocol::ExchangeError> writeError;
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t n = ::send(socket.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            rest.remove_prefix(std::size_t(n));
        } else if (errno == EAGAIN) {
            auto writable = daemonSocketReady(socket.fd, QSocketNotifier::Write, timeout);
            if (!co_await writable) {
                writeError = daemonCallError("write", EAGAIN);
                break;
            }
        } else if (errno != EINTR) {
            writeError = daemonCallError("write", errno);
            break;
        }
    }

    // Read even after a failed write: a daemon that refuses the peer answers with one line and
    // closes before reading, and that line counts.
    std::string pending;
    std::string reply;
    std::optional<protocol::ExchangeError> readError;
    std::size_t searched = 0;
    std::vector<char> buffer(16384);
    for (;;) {
        if (const auto end = pending.find('\n', searched); end != std::string::npos) {
            reply = pending.substr(0, end);
            break;
        }
        searched = pending.size();
        const ssize_t n = ::recv(socket.fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            pending.append(buffer.data(), std::size_t(n));
            if (pending.size() > maxReplyBytes) {
                readError = protocol::ExchangeError{ErrorKind::badResponse, {}};
                break;
            }
        } else if (n == 0) {
            readError = protocol::ExchangeError{ErrorKind::badResponse, {}};
            break;
        } else if (errno == EAGAIN) {
            auto readable = daemonSocketReady(socket.fd, QSocketNotifier::Read, timeout);
            if (!co_await readable) {
                readError = daemonCallError("read", EAGAIN);
                break;
            }
        } else if (errno != EINTR) {
            readError = daemonCallError("read", errno);
            break;
        }
    }
    if (readError) co_return daemonFailure(writeError ? *writeError : *readError);
    Json parsed = Json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        co_return daemonFailure({ErrorKind::badResponse, {}});
    co_return Result{std::move(parsed), std::nullopt};
}

DaemonClient::Result DaemonClient::blockingSend(const Json& request, const std::string& path,
                                                double timeout) {
    return protocol::exchange(request, path, timeout);
}

}  // namespace nimbra::vpn
