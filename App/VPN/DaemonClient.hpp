#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::vpn {

using data::Json;

// The application's way into the privileged daemon: one request and its one reply over a fresh
// Unix-domain connection. Requests wait on the blocking pool, never on the caller's thread.
class DaemonClient {
public:
    static constexpr const char* defaultPath = "/var/run/nimbra-vpn.sock";
    // Replies longer than this are refused.
    static constexpr std::size_t maxReplyBytes = 8 * 1024 * 1024;

    struct ClientError {
        enum class Kind {
            unreachable,   // a system call failed: "socket: ", "connect: ", "write: " or "read: "
                           // and its text
            notInstalled,  // no file at the socket path
            badResponse,   // reply missing, too long, not JSON or not a JSON object
            unwritable,    // the request could not be written as JSON: the writer's own message
        };
        Kind kind = Kind::unreachable;
        std::string text;

        // The case name, and for `unreachable` its text in parentheses and quotes.
        std::string description() const;
        bool operator==(const ClientError&) const = default;
    };

    // A reply object, or the error that kept it from arriving.
    struct Result {
        Json reply;
        std::optional<ClientError> error;

        bool delivered() const { return !error.has_value(); }
    };

    explicit DaemonClient(std::string path = defaultPath);
    virtual ~DaemonClient() = default;

    const std::string& path() const { return path_; }

    // One exchange; `timeout` (seconds) bounds each blocking write and read separately.
    virtual QCoro::Task<Result> send(Json request, double timeout);

    // The exchange itself, on the calling thread.
    static Result blockingSend(const Json& request, const std::string& path, double timeout);

private:
    std::string path_;
};

}  // namespace nimbra::vpn
