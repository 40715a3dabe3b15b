#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Router.hpp"

namespace fakesingbox {

// A "mixed" or "http" inbound listening on loopback: the part of it the stand-in makes real.
struct ProxyInbound {
    std::string type;
    std::string tag;
    std::string listen;
    int port = 0;
    std::vector<std::pair<std::string, std::string>> users;  // username, password
};

// The document's inbounds that become real proxies: type "mixed" or "http", "listen" 127.0.0.1,
// ::1 or localhost, and a "listen_port".
std::vector<ProxyInbound> proxyInbounds(const nlohmann::json& config);

// Opens every inbound as an HTTP proxy (absolute-form requests and CONNECT), each connection
// served on its own thread. Requests leave as the router decides and reach loopback only. The
// listeners and connections live until the process ends.
class ProxyServer {
public:
    ProxyServer(std::vector<ProxyInbound> inbounds, Router router);

    // Binds every inbound; on the first failure the engine-style reason, else empty.
    std::string open();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace fakesingbox
