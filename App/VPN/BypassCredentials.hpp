#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "App/Data/Net/Session.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {
class SecretStore;
}

namespace nimbra::vpn {

// The credentials of the running tunnel's control-bypass proxy, kept in the secret store so that
// a restarted application can use the proxy again, and the HTTP sessions through that proxy.
// The application makes one and hands it to the connection manager (which sets the credentials)
// and to those that send through the proxy (API client, probes). The credentials are safe from
// any thread; sessions are used on the main thread.
class BypassCredentials {
public:
    // "eu.nimbra-vpn.mac" is the application's identifier everywhere (data folder, secrets an
    // earlier run stored), so the item keeps it.
    static constexpr std::string_view secretService = "eu.nimbra-vpn.mac.control-bypass";
    static constexpr std::string_view secretAccount = "credentials";

    // The store and the clock outlive this object.
    BypassCredentials(data::SecretStore& secrets, core::Clock& clock);

    // Nothing when none are stored or they do not decode.
    std::optional<ControlBypass::Credentials> active() const;
    // Stores the credentials in place of any earlier item, or removes the item for nothing.
    // Either way the cached API session is dropped.
    void setActive(const std::optional<ControlBypass::Credentials>& credentials);

    // Sessions through the proxy of the stored credentials, which never go direct; nothing
    // without credentials. The same session is handed out while the credentials stay the same.
    std::shared_ptr<net::Session> session();
    // The same with the probes' time-outs.
    std::shared_ptr<net::Session> probeSession();

private:
    // The last session made by session() or by probeSession(); it carries its credentials.
    struct SessionCache {
        std::mutex lock;
        std::shared_ptr<net::Session> session;
    };
    std::shared_ptr<net::Session> cachedOrNew(SessionCache& cache, net::Timeouts timeouts);

    data::SecretStore& secrets_;
    core::Clock& clock_;
    SessionCache api_;
    SessionCache probe_;
};

}  // namespace nimbra::vpn
