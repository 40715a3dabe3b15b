#pragma once

#include <memory>
#include <string>
#include <vector>

#include "App/Core/Clock.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TunnelErrorRelay.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/EventLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/BypassCredentials.hpp"
#include "App/VPN/ServiceTunnelSeams.hpp"
#include "App/VPN/VpnManager.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::test {

// Reachability with fixed answers.
struct FixedReachability final : vpn::ServiceTunnelSeams {
    std::vector<std::string> hosts{"api.nimbra-vpn.test", "pay.nimbra-vpn.test:443"};
    std::optional<std::string> binary;

    std::vector<std::string> controlPlaneHosts() const override { return hosts; }
    std::optional<std::string> serviceTunnelBinary() const override { return binary; }
};

// Every service of the connection manager, in memory and owned here: nothing reaches the
// user's keyring, settings or files, and nothing process-wide is installed, so a test needs no
// tear-down. Declare it before the manager, which must go first.
class InMemoryVpnServices {
public:
    explicit InMemoryVpnServices(core::Clock& clock = core::Clock::system()) : clock(clock) {}
    InMemoryVpnServices(const InMemoryVpnServices&) = delete;
    InMemoryVpnServices& operator=(const InMemoryVpnServices&) = delete;

    vpn::VpnServices services(std::shared_ptr<vpn::DaemonClient> daemon,
                              std::shared_ptr<vpn::DaemonRegistrar> registrar) {
        return vpn::VpnServices{
            .daemon = std::move(daemon),
            .registrar = std::move(registrar),
            .clock = clock,
            .log = log,
            .events = events,
            .settings = settings,
            .errors = errors,
            .bypass = bypass,
            .reachability = reachability,
            .texts = texts,
            .programs = {{"/opt/nimbra-vpn/NimbraVPN"}},
        };
    }

    core::Clock& clock;
    TempDir dir;
    data::InMemoryKeyValueStore settings;
    data::MemorySecretStore secrets;
    data::AppLog log{secrets, settings, dir.path / "app-log.enc", clock};
    data::EventLog events{settings, clock};
    data::TunnelErrorRelay errors{settings, clock};
    data::MemorySecretStore bypassSecrets;
    vpn::BypassCredentials bypass{bypassSecrets, clock};
    FixedReachability reachability;
    data::TableLocalization texts{"en", {}, {}};
};

}  // namespace nimbra::test
