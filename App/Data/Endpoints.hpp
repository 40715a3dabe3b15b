#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/AppConfig.hpp"
#include "App/Data/Models/EndpointsProvider.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/ServiceAddresses.hpp"

namespace nimbra::data {

class SiteCatalog;

// The base addresses of the backend and of each account site: the server's configuration stored
// per site ("endpoints_config_<site>"), built-in defaults while none names a primary, and the
// choices of the fail-over ("endpoints_active_backend", "endpoints_active_paymenter_<site>").
// Nothing is cached: every call reads the settings store afresh. Readers are safe from any
// thread; apply() runs on the main thread.
//
// Tokens travel only to https bases or to http on loopback: any other candidate of a server
// configuration is dropped when it is read or applied, and a group whose primary is dropped no
// longer counts.
class Endpoints final : public EndpointsProvider {
public:
    // The outcome of a fail-over (EndpointProbes).
    enum class Failover {
        switched,   // another live base was found and is now the active one
        unchanged,  // the live base found is the one in use: nothing written
        noneAlive,  // no candidate answered: nothing written
    };

    // Statuses that mark a route as dead although an HTTP answer came; 524 is not one of them.
    static constexpr std::array<int, 5> deadStatuses{521, 522, 523, 525, 526};
    static constexpr bool isDeadStatus(int status) {
        for (const int dead : deadStatuses) {
            if (dead == status) return true;
        }
        return false;
    }

    Endpoints(std::shared_ptr<KeyValueStore> settings, const SiteCatalog& catalog,
              ServiceAddresses addresses);

    std::string currentSiteHint() const;
    void setCurrentSiteHint(std::string site);

    // The stored configuration of a site (unsafe candidates dropped), or absent.
    std::optional<AppConfig> config(std::string_view site) const;
    // Merges a fresh configuration into the site's stored one; drops active choices that are no
    // longer candidates.
    void apply(std::string_view site, const AppConfig& fresh);

    // The counting group, else the built-in addresses; its primary is always present.
    EndpointGroup backendGroup() const;
    EndpointGroup paymenterGroup(std::string_view site) const;
    std::vector<std::string> backendCandidates() const;
    std::vector<std::string> paymenterCandidates(std::string_view site) const;

    // Without "/v1".
    std::string backendBase() const override;
    std::string paymenterBase(std::string_view site) const;
    // The primary backend followed by "/v1", whatever the fail-over chose.
    std::string primaryBackendV1() const;
    std::vector<std::string> knownSites() const;
    // Lower-case host names of every base the application may use, first occurrence first.
    std::vector<std::string> controlPlaneHosts() const;

    // The persisted fail-over choices, as stored (not checked against the candidates).
    std::optional<std::string> activeBackend() const;
    std::optional<std::string> activePaymenter(std::string_view site) const;
    void setActiveBackend(std::string_view base);
    void setActivePaymenter(std::string_view site, std::string_view base);
    void clearActiveBackend();
    void clearActivePaymenter(std::string_view site);

    const EndpointGroup& builtinBackend() const { return builtinBackend_; }
    // The site's own built-in base ("eu", "ru"), a catalogue site's configured base, else "eu"'s.
    std::string builtinPaymenterBase(std::string_view site) const;

    // The text after the last "://", without one trailing "/".
    static std::string hostOf(std::string_view address);
    // An https address, or http to a loopback host.
    static bool carriesTokensSafely(std::string_view address);

private:
    std::shared_ptr<KeyValueStore> settings_;
    const SiteCatalog& catalog_;
    ServiceAddresses addresses_;
    EndpointGroup builtinBackend_;
    mutable std::mutex hintMutex_;
    std::string currentSiteHint_ = "eu";
};

}  // namespace nimbra::data
