#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "App/Data/Api.hpp"
#include "App/Data/ApiOperations.hpp"
#include "App/Data/ClientCountry.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/LanguagePacks.hpp"
#include "App/Data/Localization.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/ServiceAddresses.hpp"
#include "App/Data/Models/TunnelErrorRelay.hpp"
#include "App/Data/RemoteContent.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/SiteCatalogFetch.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/DataCache.hpp"
#include "App/Data/Stores/DeviceIdentity.hpp"
#include "App/Data/Stores/EventLog.hpp"
#include "App/Data/Stores/TokenStore.hpp"
#include "App/Data/UpdateGate.hpp"
#include "App/UserNotifications.hpp"
#include "App/VPN/BypassCredentials.hpp"
#include "App/VPN/ServiceTunnel.hpp"
#include "App/VPN/ServiceTunnelProcess.hpp"
#include "App/VPN/ServiceTunnelRoute.hpp"
#include "App/VPN/VpnManager.hpp"
#include "Shared/Qt/Clock.hpp"
#include "Shared/Qt/GroupFolder.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"

namespace nimbra::data {
class SecretStore;
class LocalizationProvider;
}  // namespace nimbra::data

namespace nimbra::app {

// The API client's view of the service-tunnel route.
class ServiceTunnelAccess final : public data::ApiTunnel {
public:
    explicit ServiceTunnelAccess(vpn::ServiceTunnelRoute& route) : route_(route) {}
    QCoro::Task<std::shared_ptr<net::Session>> recentSession() override;
    QCoro::Task<std::shared_ptr<net::Session>> session() override;
    void noteSuccess(std::string_view trigger) override;
    void stop(std::string_view reason) override;

private:
    vpn::ServiceTunnelRoute& route_;
};

// The application's long-lived services, made once at start in the order they depend on each
// other and handed to every object that needs them: nothing below looks anything up for itself.
// Main thread; lives until the application ends.
class AppServices {
public:
    struct Options {
        core::Clock& clock;
        std::shared_ptr<data::KeyValueStore> settings;
        data::SecretStore& secrets;
        data::ServiceAddresses addresses;
        std::filesystem::path logFile;
        // Where a device identifier is derived from when none is stored.
        std::filesystem::path machineIdFile = "/etc/machine-id";
        std::filesystem::path storedTunnels;
        std::filesystem::path builtinTunnels;
        std::filesystem::path serviceTunnelBinary;
        std::filesystem::path serviceTunnelWorkDir;
        data::ClientCountry::Environment system;
        // Whether the network can be used at all (the service tunnel is not tried without it).
        std::function<bool()> pathUsable;
        // The desktop's notifications; none posted without.
        std::shared_ptr<UserNotifications> notifications = nullptr;
        // The folder shared with the widget process (language packs); none by default.
        shared::GroupFolder group = shared::GroupFolder(std::nullopt);
        // The built-in text tables; empty: the ones beside our executable (or the build tree's).
        std::filesystem::path localizationResources;
        // The system's preferred languages, best first; absent: the system's own.
        std::optional<std::vector<std::string>> preferredLanguages;

        // The user's own: the settings file, the Secret Service, the built-in addresses (or the
        // local service NIMBRA_SERVICE names), the engine beside our executable.
        static Options standard();
    };

    explicit AppServices(Options options);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // Once the application has started: ends service-tunnel engines an earlier run left behind.
    void launched();
    // When the application quits: ends the running service-tunnel engine without waiting and
    // writes out the log.
    void aboutToQuit();

    // What the connection manager works with; `texts` and the daemon pieces come from its owner.
    vpn::VpnServices vpnServices(std::shared_ptr<vpn::DaemonClient> daemon,
                                 std::shared_ptr<vpn::DaemonRegistrar> registrar,
                                 const data::LocalizationProvider& texts);
    // The manager's request to stop the service tunnel once the VPN is up reaches the route, and
    // its notifications reach the desktop.
    void attach(vpn::VpnManager& manager);

    // Work started and not awaited (start-up's probes and catalogue fetch, the device release at
    // sign-out): it runs on after its starter returns. The services must outlive it, so whoever
    // ends them early (a test) waits for idle() first.
    void detach(QCoro::Task<> task);
    bool idle() const { return *detached_ == 0; }
    // Posted without waiting for the outcome; nothing without a notification service.
    void postNotification(UserNotification notification);

    // A site's configuration: the built-in sites at this run's addresses, else the catalogue's
    // desktop rules, else the built-in "eu" site. Never fails.
    data::SiteConfig siteConfig(std::string_view id) const;

    core::Clock& clock;
    // The settings store: caches and state beside the user's settings.
    std::shared_ptr<data::KeyValueStore> settings;
    // The user's settings over `settings`, and their only writer.
    AppSettings appSettings;
    data::SecretStore& secrets;
    data::AppLog log;
    data::EventLog events;
    data::TunnelErrorRelay errors;
    data::DeviceIdentity identity;
    data::TokenStore tokenStore;
    data::DataCache cache;
    data::SiteCatalog catalog;
    data::Endpoints endpoints;
    vpn::BypassCredentials bypass;
    data::EndpointProbes probes;
    data::ClientCountry country;
    data::SiteCatalogFetch catalogFetch;
    vpn::ServiceTunnels tunnels;
    vpn::ServiceTunnelProcess tunnelProcess;
    vpn::ServicePages pages;
    vpn::ServiceTunnelRoute tunnelRoute;
    ServiceTunnelAccess tunnelAccess;
    data::RouteFailureNote routeFailures;
    // Null when the application posts no desktop notifications.
    std::shared_ptr<UserNotifications> notifications;
    // The server's remote content and the version gate it drives; a 426 from the backend
    // requires an update for the rest of the run.
    data::RemoteContent remoteContent;
    data::UpdateGate updateGate;
    // Texts by key in the interface language, the server's overrides applied; handed to whatever
    // shows them.
    shared::LanguagePackStore packs;
    data::Localization localization;
    data::Api api;
    data::ApiOperations operations;
    // The packs the backend offers, downloaded into `packs` when chosen.
    data::LanguagePacks languagePacks;

private:
    std::filesystem::path serviceTunnelBinary_;
    data::ServiceAddresses addresses_;
    std::shared_ptr<int> detached_ = std::make_shared<int>(0);
};

// Whether some interface other than loopback is up with an address.
bool networkPathUsable();

}  // namespace nimbra::app
