#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <QCoroTask>

#include "Shared/Base/DaemonExchange.hpp"
#include "Shared/Base/DaemonProtocol.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::vpn {

using data::Json;

// The application's way into the privileged daemon: one request and its one reply over a fresh
// Unix-domain connection. Requests never block the caller's thread: they wait in its event loop.
class DaemonClient {
public:
    static constexpr const char* defaultPath = protocol::socketPath;
    // Replies longer than this are refused.
    static constexpr std::size_t maxReplyBytes = protocol::maxReplyBytes;

    // What kept a reply from arriving (`description()` is what the logs and failures show).
    using ClientError = protocol::ExchangeError;
    // A reply object, or the error that kept it from arriving.
    using Result = protocol::ExchangeResult;

    explicit DaemonClient(std::string path = defaultPath);
    virtual ~DaemonClient() = default;

    const std::string& path() const { return path_; }

    // One exchange; `timeout` (seconds) bounds each blocking write and read separately.
    virtual QCoro::Task<Result> send(Json request, double timeout);

    // The exchange itself, on the calling thread (protocol::exchange).
    static Result blockingSend(const Json& request, const std::string& path, double timeout);

    // How long one wait for the socket may last for `timeout` (seconds, above 0): rounded up
    // to whole milliseconds, never 0, which would not wait at all.
    static std::chrono::milliseconds waitLimit(double timeout);

private:
    std::string path_;
};

}  // namespace nimbra::vpn
