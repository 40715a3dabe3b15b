#pragma once

#include <memory>
#include <string>
#include <vector>

#include "App/Data/Endpoints.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TunnelErrorRelay.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/EventLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/BypassCredentials.hpp"
#include "App/VPN/ServiceTunnel.hpp"
#include "App/VPN/VpnManager.hpp"
#include "Shared/Qt/Clock.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::test {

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
            .endpoints = endpoints,
            .serviceTunnels = tunnels,
            .serviceTunnelBinary = "/opt/nimbra-vpn/sing-box",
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
    std::shared_ptr<data::InMemoryKeyValueStore> endpointSettings =
        std::make_shared<data::InMemoryKeyValueStore>();
    data::SiteCatalog catalog{endpointSettings};
    data::Endpoints endpoints{endpointSettings, catalog, data::ServiceAddresses::production()};
    // No list stored and none built in: no engine is exempted unless a test saves a list.
    vpn::ServiceTunnels tunnels{dir.path / "service_tunnels.json", dir.path / "builtin.json"};
    data::TableLocalization texts{"en", {}, {}};
};

}  // namespace nimbra::test
