/*
 * Builds the application's services as one graph, joins them by references and callbacks, and
 * takes them down again. Options brings in the clock, stores, paths and addresses, and the
 * constructor passes them and the members already built on to later members. The API client
 * reaches the service tunnel through tunnelAccess, which forwards to tunnelRoute. launched() and
 * aboutToQuit() bracket the run, and detach() counts the work nobody awaits.
 */
#include "App/AppServices.hpp"

#include <QNetworkInterface>

#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/SiteCatalogProvider.hpp"
#include "App/Data/Models/SiteCatalogRules.hpp"
#include "App/Data/Stores/SecretStore.hpp"
#include "App/Data/Stores/SettingsStore.hpp"
#include "App/FreedesktopNotifications.hpp"

namespace nimbra::app {

namespace {

// A missing reply becomes nullopt. One that arrived is passed on whatever its status, so judging
// an error status is left to the caller.
QCoro::Task<std::optional<data::SiteCatalogFetch::Reply>> fetchSites(
    data::ApiOperations& operations, core::CancelToken cancel) {
    const auto reply = co_await operations.sitesCatalog(std::move(cancel));
    if (!reply) co_return std::nullopt;
    co_return data::SiteCatalogFetch::Reply{reply->status, reply->body};
}

// The error_code overload gives an empty path on failure instead of throwing, and the folder is
// then empty too.
std::filesystem::path executableFolder() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

}  // namespace

AppServices::Options AppServices::Options::standard() {
    // Looked up once, so the built-in tunnels file is sought beside the same binary that goes into
    // serviceTunnelBinary.
    const auto binary = vpn::ServiceTunnelProcess::defaultBinaryPath();
    return Options{
        .clock = core::Clock::system(),
        .settings = data::SettingsStore::standard(),
        .secrets = data::SecretStore::system(),
        .addresses = data::ServiceAddresses::current(),
        .logFile = data::AppLog::defaultFile(),
        .storedTunnels = vpn::ServiceTunnels::defaultStoredFile(),
        .builtinTunnels = vpn::ServiceTunnels::builtinFileBeside(binary.parent_path()),
        .serviceTunnelBinary = binary,
        .serviceTunnelWorkDir = vpn::ServiceTunnelProcess::defaultWorkDirectory(),
        .system = data::ClientCountry::Environment::system(),
        .pathUsable = networkPathUsable,
        .notifications = std::make_shared<FreedesktopNotifications>(),
        .group = shared::GroupFolder::standard(),
        .localizationResources = {},
        .preferredLanguages = std::nullopt,
    };
}

// Members are built in the order the header declares them, whatever the order written here, so
// moving a declaration can let a service use one that does not exist yet. The lambdas given to
// probes and catalogFetch name tunnelRoute and operations, which are built later, so neither may
// be called before construction gets that far. options.settings is moved from early on, hence
// later entries read the member instead.
AppServices::AppServices(Options options)
    : clock(options.clock),
      settings(std::move(options.settings)),
      appSettings(settings),
      secrets(options.secrets),
      log(secrets, *settings, options.logFile, clock),
      events(*settings, clock),
      errors(*settings, clock),
      identity(*settings, options.machineIdFile),
      tokenStore(secrets),
      cache(*settings, secrets, log, identity, clock),
      catalog(settings),
      endpoints(settings, catalog, options.addresses),
      bypass(secrets, clock),
      probes(
          endpoints, clock, [this] { return bypass.probeSession(); },
          [this](core::CancelToken) { return tunnelRoute.reachesAnySite(); }),
      country(clock, options.addresses.countryServices, options.system),
      // The catalogue comes through the API client's backend route, like every backend call.
      catalogFetch(catalog, clock,
                   [this](core::CancelToken cancel) { return fetchSites(operations, cancel); }),
      tunnels(options.storedTunnels, options.builtinTunnels),
      tunnelProcess(clock, log, options.serviceTunnelBinary, options.serviceTunnelWorkDir),
      tunnelRoute({
          .clock = clock,
          .log = log,
          .settings = *settings,
          .preferences = appSettings,
          .endpoints = endpoints,
          .probes = probes,
          .country = country,
          .tunnels = tunnels,
          .process = tunnelProcess,
          .pages = pages,
          .pathUsable = std::move(options.pathUsable),
          .timeZone = options.system.timeZone,
      }),
      tunnelAccess(tunnelRoute),
      notifications(std::move(options.notifications)),
      remoteContent(*settings, clock),
      updateGate(remoteContent),
      packs(options.group),
      localization({
          .settings = *settings,
          .choices = appSettings,
          .packs = packs,
          .resources = options.localizationResources.empty()
                           ? data::Localization::resourcesFolder(executableFolder())
                           : options.localizationResources,
          .overrides = remoteContent.strings().lookup(),
          .preferredLanguages = options.preferredLanguages
                                    ? *options.preferredLanguages
                                    : data::Localization::systemPreferredLanguages(),
      }),
      api({
          .clock = clock,
          .endpoints = endpoints,
          .probes = probes,
          .log = log,
          .failures = routeFailures,
          .addresses = options.addresses,
          .tunnel = &tunnelAccess,
          .bypass = [this] { return bypass.session(); },
          .upgradeDemanded = [this] { updateGate.demandUpdate(); },
          .session = nullptr,
      }),
      operations(api, clock),
      languagePacks({
          .log = log,
          .clock = clock,
          .store = packs,
          .localization = localization,
          .operations = operations,
      }),
      serviceTunnelBinary_(options.serviceTunnelBinary),
      addresses_(options.addresses) {
    // The records resolve sites and currencies through the installed catalogue: ours.
    data::setSiteCatalog(
        std::shared_ptr<const data::SiteCatalogProvider>(std::shared_ptr<void>(), &catalog));
}

// This body runs while all members still exist. They are then destroyed in reverse order of
// declaration, so operations goes before api, and api before the clock-driven services above it.
AppServices::~AppServices() {
    // Requests still running (the catalogue download, the language packs', a caller's) end here
    // as cancelled, while the API client, the operations and the clock they resume into exist.
    api.close();
    // The published pointer aliases an empty shared_ptr, so it owns nothing and does not keep the
    // catalogue alive. Without this reset it would dangle once the catalog member is destroyed.
    data::setSiteCatalog(nullptr);
}

// The wrapper lambda captures nothing because the lambda object dies at the end of the statement,
// while its parameters live on in the coroutine frame. With two tasks running the count is 2, and
// idle() turns true when both have finished.
void AppServices::detach(QCoro::Task<> task) {
    ++*detached_;
    [](QCoro::Task<> task, std::shared_ptr<int> running) -> QCoro::Task<> {
        co_await std::move(task);
        // Uses the wrapper's own shared pointer, so the counter still exists here even if the
        // services are gone.
        --*running;
    }(std::move(task), detached_);
}

data::SiteConfig AppServices::siteConfig(std::string_view id) const {
    const auto builtin = [this](const data::SiteConfig& site) {
        auto config = site;
        // Both fields change together, so the sign-in redirect stays on the site's own base.
        // Without an address for this site the constants are kept.
        if (const auto base = addresses_.siteBase(site.id)) {
            config.paymenterBase = *base;
            config.oauthRedirectURI = *base + "/oauth/app-callback";
        }
        return config;
    };
    if (id == "ru") return builtin(data::Constants::ruSite());
    // "eu" skips the catalogue, so an entry with that id cannot replace the built-in site. An
    // unknown id such as "xx" ends at the same built-in site.
    if (id != "eu") {
        if (auto config = data::SiteCatalogRules::macConfig(catalog.find(id)))
            return std::move(*config);
    }
    return builtin(data::Constants::euSite());
}

// These four methods only forward, so the route must outlive this object; AppServices declares
// tunnelRoute before tunnelAccess for that.
QCoro::Task<std::shared_ptr<net::Session>> ServiceTunnelAccess::recentSession() {
    return route_.recentSession();
}

QCoro::Task<std::shared_ptr<net::Session>> ServiceTunnelAccess::session() {
    return route_.session();
}

void ServiceTunnelAccess::noteSuccess(std::string_view trigger) {
    route_.noteSuccess(trigger);
}

void ServiceTunnelAccess::stop(std::string_view reason) {
    route_.stop(reason);
}

void AppServices::launched() {
    tunnelProcess.killLeftovers();
}

void AppServices::aboutToQuit() {
    // Ended before the flush, so that lines logged while ending it are written out too.
    tunnelProcess.terminateCurrent();
    // The log's lines still waiting for its delay.
    log.flush();
}

vpn::VpnServices AppServices::vpnServices(std::shared_ptr<vpn::DaemonClient> daemon,
                                          std::shared_ptr<vpn::DaemonRegistrar> registrar,
                                          const data::LocalizationProvider& texts) {
    return vpn::VpnServices{
        .daemon = std::move(daemon),
        .registrar = std::move(registrar),
        .clock = clock,
        .log = log,
        .events = events,
        .settings = *settings,
        .errors = errors,
        .bypass = bypass,
        .endpoints = endpoints,
        .serviceTunnels = tunnels,
        .serviceTunnelBinary = serviceTunnelBinary_,
        .texts = texts,
        .programs = vpn::SplitTunnelRules::Environment::ofProcess(),
    };
}

// The manager is the context of both connections, so they end with it. The lambdas hold this, so
// the services must outlive the manager. Attaching the same manager twice would handle each signal
// twice.
void AppServices::attach(vpn::VpnManager& manager) {
    QObject::connect(&manager, &vpn::VpnManager::serviceTunnelStopRequested, &manager,
                     [this](const QString& reason) { tunnelRoute.stop(reason.toStdString()); });
    QObject::connect(
        &manager, &vpn::VpnManager::notificationRequested, &manager,
        [this](const QString& identifier, const QString& title, const QString& body) {
            postNotification(
                {identifier.toStdString(), title.toStdString(), body.toStdString(), {}});
        });
}

void AppServices::postNotification(UserNotification notification) {
    if (!notifications) return;
    // The service and the notification are passed as parameters, so the coroutine frame keeps both
    // until post() is done.
    detach([](std::shared_ptr<UserNotifications> to, UserNotification what) -> QCoro::Task<> {
        co_await to->post(std::move(what));
    }(notifications, std::move(notification)));
}

bool networkPathUsable() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        // One address of whatever kind is enough, a link-local one included, so true does not mean
        // that the internet can be reached. With loopback alone the result is false.
        if (!interface.addressEntries().isEmpty()) return true;
    }
    return false;
}

}  // namespace nimbra::app
