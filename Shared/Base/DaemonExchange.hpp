#pragma once

// The client side of the daemon socket: a connection that writes
// request lines and reads reply lines, and the one blocking exchange of a request and its reply
// that the application, nimbra-ctl, the test harnesses and the benchmarks use. Plain C++.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::protocol {

// Reply lines longer than this (with their line feed and anything read after it) are refused.
inline constexpr std::size_t maxReplyBytes = 8 * 1024 * 1024;

// Why an exchange brought no reply object.
struct ExchangeError {
    enum class Kind {
        unreachable,   // a system call failed: "socket: ", "connect: ", "write: " or "read: "
                       // and its text
        notInstalled,  // no file at the socket path
        badResponse,   // reply missing, too long, not JSON or not a JSON object
        unwritable,    // the request could not be written as JSON: the writer's own message
    };
    Kind kind = Kind::unreachable;
    std::string text;

    // The case name, and for `unreachable` its text in parentheses and quotes; for `unwritable`
    // the writer's message.
    std::string description() const;
    bool operator==(const ExchangeError&) const = default;
};

// A reply object, or the error that kept it from arriving.
struct ExchangeResult {
    nlohmann::json reply;
    std::optional<ExchangeError> error;

    bool delivered() const { return !error.has_value(); }
};

// One client connection to the daemon socket. Requests go out as lines; replies are read line by
// line in order. `timeout` (seconds; 0 or less: none) bounds each blocking write and read.
class Connection {
public:
    explicit Connection(const std::string& socketPath, double timeout = 0);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Why the connection could not be made ("socket: …", "connect: …").
    const std::optional<ExchangeError>& failure() const { return failure_; }
    int fd() const { return fd_; }

    void setTimeout(double timeout);
    // Writes all bytes; an `unreachable` "write: …" error otherwise.
    std::optional<ExchangeError> write(std::string_view bytes);
    // The next line without its line feed. Errors: "read: …" (also a timeout), `badResponse` when
    // the daemon closed before a line feed or the pending bytes exceed maxReplyBytes.
    std::optional<ExchangeError> readLine(std::string& line);
    // Bytes read but not yet taken as a line.
    const std::string& pending() const { return pending_; }
    // One request line and its reply object. When the write fails, a reply line the daemon sent
    // before closing (a refused peer's "forbidden") still counts; otherwise the write error.
    ExchangeResult request(const nlohmann::json& request);
    // The same for a request already written as its line (with the line feed).
    ExchangeResult requestLine(std::string_view line);
    // Tells the daemon that no more requests follow.
    void shutdownWrite();
    void close();

private:
    int fd_ = -1;
    std::optional<ExchangeError> failure_;
    std::string pending_;
};

// The request as its line (compact JSON and a line feed), or the writer's message.
std::optional<ExchangeError> requestLine(const nlohmann::json& request, std::string& line);

// One request and its reply over a fresh connection: no file at `socketPath` fails at once as
// `notInstalled`; `timeout` (seconds) bounds each blocking write and read separately.
ExchangeResult exchange(const nlohmann::json& request, const std::string& socketPath,
                        double timeout);

}  // namespace nimbra::protocol
