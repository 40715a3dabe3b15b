#include "App/VPN/BypassCredentials.hpp"

#include "App/Data/Stores/SecretStore.hpp"
#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::vpn {

BypassCredentials::BypassCredentials(data::SecretStore& secrets) : secrets_(secrets) {}

std::optional<ControlBypass::Credentials> BypassCredentials::active() const {
    const data::SecretStore::Lookup found = secrets_.find(secretService, secretAccount);
    if (found.status != data::SecretStore::Status::found) return std::nullopt;
    return data::decodeJsonText<ControlBypass::Credentials>(found.data);
}

void BypassCredentials::setActive(const std::optional<ControlBypass::Credentials>& credentials) {
    const auto bytes = credentials ? data::encodeJsonText(*credentials) : std::nullopt;
    // A failed write must not leave an earlier tunnel's credentials behind.
    if (!bytes || !secrets_.store(secretService, secretAccount, *bytes)) {
        secrets_.remove(secretService, secretAccount);
    }
    std::lock_guard guard(api_.lock);
    api_.session.reset();
}

std::shared_ptr<ControlBypass::Session> BypassCredentials::cachedOrNew(
    SessionCache& cache, std::chrono::milliseconds request,
    std::optional<std::chrono::milliseconds> resource) {
    const auto credentials = active();
    if (!credentials) return nullptr;
    std::lock_guard guard(cache.lock);
    if (cache.session && cache.session->credentials() == *credentials) return cache.session;
    cache.session = std::make_shared<ControlBypass::Session>(*credentials, request, resource);
    return cache.session;
}

std::shared_ptr<ControlBypass::Session> BypassCredentials::session() {
    return cachedOrNew(api_, ControlBypass::sessionRequestTimeout, std::nullopt);
}

std::shared_ptr<ControlBypass::Session> BypassCredentials::probeSession() {
    return cachedOrNew(probe_, ControlBypass::probeRequestTimeout,
                       ControlBypass::probeResourceTimeout);
}

}  // namespace nimbra::vpn
