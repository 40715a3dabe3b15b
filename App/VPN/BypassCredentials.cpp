/*
 * Hands out HTTP sessions through the proxy whose credentials lie in the secret store. The store
 * is read anew on each request, and a cached session is reused while its proxy still matches what
 * was read. The API and the probes have a cache each, with its own lock, because their time-outs
 * differ.
 */
#include "App/VPN/BypassCredentials.hpp"

#include "App/Data/Stores/SecretStore.hpp"
#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::vpn {

BypassCredentials::BypassCredentials(data::SecretStore& secrets, core::Clock& clock)
    : secrets_(secrets), clock_(clock) {}

std::optional<ControlBypass::Credentials> BypassCredentials::active() const {
    const data::SecretStore::Lookup found = secrets_.find(secretService, secretAccount);
    if (found.status != data::SecretStore::Status::found) return std::nullopt;
    return data::decodeJsonText<ControlBypass::Credentials>(found.data);
}

void BypassCredentials::setActive(const std::optional<ControlBypass::Credentials>& credentials) {
    // Empty both for nothing to store and for credentials that fail to encode; the two cases end
    // in removal.
    const auto bytes = credentials ? data::encodeJsonText(*credentials) : std::nullopt;
    // A failed write must not leave an earlier tunnel's credentials behind.
    if (!bytes || !secrets_.store(secretService, secretAccount, *bytes)) {
        secrets_.remove(secretService, secretAccount);
    }
    // The probe session stays cached here; cachedOrNew() replaces it once its proxy differs from
    // the stored credentials.
    std::lock_guard guard(api_.lock);
    api_.session.reset();
}

std::shared_ptr<net::Session> BypassCredentials::cachedOrNew(SessionCache& cache,
                                                             net::Timeouts timeouts) {
    const auto credentials = active();
    if (!credentials) return nullptr;
    const net::LocalProxy proxy{credentials->port, QString::fromStdString(credentials->username),
                                QString::fromStdString(credentials->password)};
    std::lock_guard guard(cache.lock);
    if (cache.session && cache.session->proxy() == proxy) return cache.session;
    // Callers still holding the earlier session keep it alive through their shared pointer.
    cache.session = net::Session::throughProxy(clock_, proxy, timeouts);
    return cache.session;
}

std::shared_ptr<net::Session> BypassCredentials::session() {
    return cachedOrNew(api_, net::timeouts::bypassApi);
}

std::shared_ptr<net::Session> BypassCredentials::probeSession() {
    return cachedOrNew(probe_, net::timeouts::probe);
}

}  // namespace nimbra::vpn
