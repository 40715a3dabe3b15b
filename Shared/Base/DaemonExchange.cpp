/*
 * Carries JSON requests to the daemon over a Unix stream socket and turns the reply line into an
 * object or an error value. A Connection opens its socket in the constructor; if that fails, the
 * stored failure is what later writes and reads return. Bytes received beyond one line stay in a
 * buffer for the next read, so replies must be taken in order. exchange() wraps the whole path for
 * a single request: check the path, write the line, connect, send, read, parse.
 */
#include "Shared/Base/DaemonExchange.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace nimbra::protocol {

namespace {

using Kind = ExchangeError::Kind;

// Takes the error number as an argument so that it is read from errno before later calls can
// change it. A refused connection gives "connect: Connection refused".
ExchangeError systemError(const char* step, int error) {
    return {Kind::unreachable, std::string(step) + ": " + std::strerror(error)};
}

ExchangeResult failed(ExchangeError error) {
    return {nlohmann::json(), std::move(error)};
}

}  // namespace

std::string ExchangeError::description() const {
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

Connection::Connection(const std::string& socketPath, double timeout) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        failure_ = systemError("socket", errno);
        return;
    }
    // Set before connecting because on Linux the send timeout also bounds connect, which can block
    // while the listener's queue is full.
    setTimeout(timeout);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit the address record.
    if (socketPath.size() >= sizeof address.sun_path) {
        failure_ = systemError("connect", ENAMETOOLONG);
        close();
        return;
    }
    // The terminating NUL is already there, since the record was zeroed and the path is shorter
    // than the field.
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failure_ = systemError("connect", errno);
        close();
    }
}

Connection::~Connection() {
    close();
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      failure_(std::move(other.failure_)),
      pending_(std::move(other.pending_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        failure_ = std::move(other.failure_);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

// A timeout of 2.5 becomes 2 seconds and 500000 microseconds. The zeroed record used for 0 or less
// means waiting without limit.
void Connection::setTimeout(double timeout) {
    if (fd_ < 0) return;
    timeval limit{};
    if (timeout > 0) {
        limit.tv_sec = static_cast<time_t>(timeout);
        limit.tv_usec = static_cast<suseconds_t>((timeout - std::floor(timeout)) * 1'000'000);
    }
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::optional<ExchangeError> Connection::write(std::string_view bytes) {
    if (fd_ < 0) return failure_.value_or(systemError("write", EBADF));
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and could end the
        // process; this way it is an ordinary error. A send may take only part of the bytes, so
        // the loop goes on with the rest.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<ExchangeError> Connection::readLine(std::string& line) {
    if (fd_ < 0) return failure_.value_or(systemError("read", EBADF));
    std::size_t searched = 0;
    char buffer[65536];
    for (;;) {
        // The buffer is searched before the socket is read, since an earlier read may have brought
        // several lines. With "a\nb\n" pending, this call returns "a" and the next returns "b"
        // without receiving.
        if (const auto end = pending_.find('\n', searched); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return std::nullopt;
        }
        // What is buffered so far holds no line feed, so the next search starts at the new bytes
        // instead of rescanning a long reply.
        searched = pending_.size();
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", errno);
        }
        if (n == 0) return ExchangeError{Kind::badResponse, {}};
        pending_.append(buffer, static_cast<std::size_t>(n));
        if (pending_.size() > maxReplyBytes) return ExchangeError{Kind::badResponse, {}};
    }
}

ExchangeResult Connection::request(const nlohmann::json& request) {
    std::string line;
    // Qualified because the member function of the same name hides the free one.
    if (auto error = protocol::requestLine(request, line)) return failed(std::move(*error));
    return requestLine(line);
}

ExchangeResult Connection::requestLine(std::string_view bytes) {
    std::string line;
    // If no reply can be read either, the write error is reported, as it came first.
    if (auto error = write(bytes)) {
        // A daemon that refuses the peer answers with one line and closes before reading.
        if (readLine(line)) return failed(std::move(*error));
    } else if (auto readError = readLine(line)) {
        return failed(std::move(*readError));
    }
    // With exceptions turned off, malformed text yields a discarded value, which is checked next
    // along with arrays and plain values.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return failed(ExchangeError{Kind::badResponse, {}});
    return {std::move(parsed), std::nullopt};
}

// Closes only the sending direction; replies still on their way can be read.
void Connection::shutdownWrite() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless, even if the number has since been given to another file.
    fd_ = -1;
}

std::optional<ExchangeError> requestLine(const nlohmann::json& request, std::string& line) {
    try {
        // Fails on strings that are not valid UTF-8, leaving `line` untouched. Line feeds inside
        // strings are escaped, so the one added below is the only one in the line.
        line = request.dump();
    } catch (const nlohmann::json::exception& e) {
        return ExchangeError{Kind::unwritable, e.what()};
    }
    line.push_back('\n');
    return std::nullopt;
}

ExchangeResult exchange(const nlohmann::json& request, const std::string& socketPath,
                        double timeout) {
    struct stat info {};
    // Every failure of stat counts as not installed. A file with no listener behind it passes and
    // fails later in connect as unreachable.
    if (::stat(socketPath.c_str(), &info) != 0)
        return failed(ExchangeError{Kind::notInstalled, {}});
    // Written before connecting: a request that cannot be sent never reaches the daemon.
    std::string line;
    if (auto error = requestLine(request, line)) return failed(std::move(*error));
    Connection connection(socketPath, timeout);
    if (!connection.connected()) return failed(*connection.failure());
    return connection.requestLine(line);
}

}  // namespace nimbra::protocol
