#include "App/VPN/DaemonClient.hpp"

#include "App/Core/Blocking.hpp"

namespace nimbra::vpn {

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
    return protocol::exchange(request, path, timeout);
}

}  // namespace nimbra::vpn
