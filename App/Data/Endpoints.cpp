/*
 * Resolves which base address the backend and each account site use, reading the settings store on
 * each call. A stored configuration supplies the candidate group when it names a primary,
 * otherwise the built-in addresses do; the base in use is then the stored fail-over choice while
 * it is still a candidate, else the primary. The backend's group comes from the configuration of
 * the site in the current-site hint, so apply() sets that hint first, saves the merged
 * configuration next and checks the stored choices last. The mutex guards the hint alone.
 */
#include "App/Data/Endpoints.hpp"

#include <algorithm>

#include <QString>
#include <QUrl>

#include "App/Data/Models/SiteCatalogRules.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::data {

namespace {

constexpr std::string_view kConfigPrefix = "endpoints_config_";
constexpr std::string_view kActiveBackend = "endpoints_active_backend";
constexpr std::string_view kActivePaymenterPrefix = "endpoints_active_paymenter_";

std::string keyed(std::string_view prefix, std::string_view site) {
    return std::string(prefix) + std::string(site);
}

QUrl urlOf(std::string_view address) {
    return QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
                QUrl::StrictMode);
}

// Losing its primary makes the whole group stop counting, even when proxies remain; losing a proxy
// only shortens the list.
void dropUnsafe(std::optional<EndpointGroup>& group) {
    if (!group) return;
    if (group->primary && !Endpoints::carriesTokensSafely(*group->primary)) {
        group->primary.reset();
    }
    std::erase_if(group->proxies,
                  [](const std::string& base) { return !Endpoints::carriesTokensSafely(base); });
}

void dropUnsafe(AppConfig& config) {
    if (config.endpoints) {
        dropUnsafe(config.endpoints->backend);
        dropUnsafe(config.endpoints->paymenter);
    }
}

// A group counts only when it names a primary; one without is ignored with its proxies.
using GroupMember = std::optional<EndpointGroup> AppConfigEndpoints::*;

// The pointer leads into `config`, so it holds only while that object lives; callers copy the
// group out before returning.
const EndpointGroup* counting(const AppConfig& config, GroupMember member) {
    if (!config.endpoints) return nullptr;
    const auto& group = (*config.endpoints).*member;
    return group && group->primary ? &*group : nullptr;
}

const EndpointGroup* counting(const std::optional<AppConfig>& config, GroupMember member) {
    return config ? counting(*config, member) : nullptr;
}

// Needs a group with a primary. The primary goes first, which is why front() of a candidate list
// is the fallback base.
std::vector<std::string> listOf(const EndpointGroup& group) {
    std::vector<std::string> list{*group.primary};
    list.insert(list.end(), group.proxies.begin(), group.proxies.end());
    return list;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Groups are taken whole, never blended: a fresh group with a primary and no proxies also removes
// the stored proxies. A fresh group without a primary keeps the stored one.
std::optional<EndpointGroup> mergedGroup(const AppConfig& fresh,
                                         const std::optional<AppConfig>& stored,
                                         GroupMember member) {
    if (const EndpointGroup* group = counting(fresh, member)) return *group;
    if (stored && stored->endpoints) return (*stored->endpoints).*member;
    return std::nullopt;
}

}  // namespace

// builtinBackend_ is filled from addresses_, which must therefore stay declared before it. The
// catalogue is held by reference and must outlive this object.
Endpoints::Endpoints(std::shared_ptr<KeyValueStore> settings, const SiteCatalog& catalog,
                     ServiceAddresses addresses)
    : settings_(std::move(settings)),
      catalog_(catalog),
      addresses_(std::move(addresses)),
      builtinBackend_{addresses_.backendPrimary, addresses_.backendProxies} {}

std::string Endpoints::currentSiteHint() const {
    std::lock_guard lock(hintMutex_);
    return currentSiteHint_;
}

void Endpoints::setCurrentSiteHint(std::string site) {
    std::lock_guard lock(hintMutex_);
    currentSiteHint_ = std::move(site);
}

std::optional<AppConfig> Endpoints::config(std::string_view site) const {
    auto config = loadJson<AppConfig>(*settings_, keyed(kConfigPrefix, site));
    // Filtered on each read as well as in apply(), so what is already in the store passes the same
    // check.
    if (config) dropUnsafe(*config);
    return config;
}

void Endpoints::apply(std::string_view site, const AppConfig& fresh) {
    setCurrentSiteHint(std::string(site));
    const auto stored = config(site);
    AppConfig safe = fresh;
    dropUnsafe(safe);

    AppConfig merged;
    // A poll delay missing from the fresh configuration keeps the stored one: stored 300 and fresh
    // absent give 300.
    merged.pollAfterSec =
        safe.pollAfterSec ? safe.pollAfterSec : (stored ? stored->pollAfterSec : std::nullopt);
    merged.endpoints = AppConfigEndpoints{
        mergedGroup(safe, stored, &AppConfigEndpoints::backend),
        mergedGroup(safe, stored, &AppConfigEndpoints::paymenter),
    };
    // The server's poll periods replace the stored ones, also by leaving them out.
    merged.polling = safe.polling;
    saveJson(*settings_, keyed(kConfigPrefix, site), merged);

    // Runs after the save, because the candidates are read back from the store. The backend's
    // choice is shared by all sites, while the payment choice belongs to this site alone.
    if (const auto active = activeBackend(); active && !contains(backendCandidates(), *active)) {
        clearActiveBackend();
    }
    if (const auto active = activePaymenter(site);
        active && !contains(paymenterCandidates(site), *active)) {
        clearActivePaymenter(site);
    }
}

EndpointGroup Endpoints::backendGroup() const {
    const auto stored = config(currentSiteHint());
    if (const EndpointGroup* group = counting(stored, &AppConfigEndpoints::backend)) return *group;
    return builtinBackend_;
}

EndpointGroup Endpoints::paymenterGroup(std::string_view site) const {
    const auto stored = config(site);
    if (const EndpointGroup* group = counting(stored, &AppConfigEndpoints::paymenter)) {
        return *group;
    }
    return EndpointGroup{builtinPaymenterBase(site), {}};
}

std::vector<std::string> Endpoints::backendCandidates() const {
    return listOf(backendGroup());
}

std::vector<std::string> Endpoints::paymenterCandidates(std::string_view site) const {
    return listOf(paymenterGroup(site));
}

std::string Endpoints::backendBase() const {
    const auto candidates = backendCandidates();
    // A stored choice that is no longer a candidate is passed over here, not erased. Only exact
    // text matches, so a trailing slash makes a different base.
    if (const auto active = activeBackend(); active && contains(candidates, *active)) {
        return *active;
    }
    return candidates.front();
}

std::string Endpoints::paymenterBase(std::string_view site) const {
    const auto candidates = paymenterCandidates(site);
    if (const auto active = activePaymenter(site); active && contains(candidates, *active)) {
        return *active;
    }
    return candidates.front();
}

std::string Endpoints::primaryBackendV1() const {
    std::string primary = *backendGroup().primary;
    if (primary.ends_with('/')) primary.pop_back();
    return primary + "/v1";
}

std::vector<std::string> Endpoints::knownSites() const {
    std::vector<std::string> sites{"eu", "ru"};
    auto add = [&](std::string id) {
        // Keeps the first occurrence, so the order is "eu", "ru", the catalogue's sites, then the
        // hint if it is new.
        if (!contains(sites, id)) sites.push_back(std::move(id));
    };
    for (std::string& id : catalog_.siteIds()) add(std::move(id));
    add(currentSiteHint());
    return sites;
}

std::vector<std::string> Endpoints::controlPlaneHosts() const {
    std::vector<std::string> addresses = backendCandidates();
    // Built-in proxies are listed even while a server configuration replaces the built-in group;
    // repeats fall out below.
    addresses.insert(addresses.end(), builtinBackend_.proxies.begin(),
                     builtinBackend_.proxies.end());
    for (const std::string& site : knownSites()) {
        const auto candidates = paymenterCandidates(site);
        addresses.insert(addresses.end(), candidates.begin(), candidates.end());
    }
    std::vector<std::string> hosts;
    for (const std::string& address : addresses) {
        const QUrl url = urlOf(address);
        // Addresses that do not parse or have no host are skipped. Two bases differing only in
        // port or path give one host.
        if (!url.isValid() || url.host().isEmpty()) continue;
        std::string host = url.host(QUrl::FullyEncoded).toLower().toStdString();
        if (!contains(hosts, host)) hosts.push_back(std::move(host));
    }
    return hosts;
}

std::optional<std::string> Endpoints::activeBackend() const {
    return settings_->string(kActiveBackend);
}

std::optional<std::string> Endpoints::activePaymenter(std::string_view site) const {
    return settings_->string(keyed(kActivePaymenterPrefix, site));
}

void Endpoints::setActiveBackend(std::string_view base) {
    settings_->setString(kActiveBackend, base);
}

void Endpoints::setActivePaymenter(std::string_view site, std::string_view base) {
    settings_->setString(keyed(kActivePaymenterPrefix, site), base);
}

void Endpoints::clearActiveBackend() {
    settings_->remove(kActiveBackend);
}

void Endpoints::clearActivePaymenter(std::string_view site) {
    settings_->remove(keyed(kActivePaymenterPrefix, site));
}

std::string Endpoints::builtinPaymenterBase(std::string_view site) const {
    if (auto base = addresses_.siteBase(site)) return std::move(*base);
    if (auto config = SiteCatalogRules::macConfig(catalog_.find(site))) {
        return std::move(config->paymenterBase);
    }
    // An unknown site still gets a base, which keeps the primary of paymenterGroup() present.
    return addresses_.siteEu;
}

std::string Endpoints::hostOf(std::string_view address) {
    if (const auto last = address.rfind("://"); last != std::string_view::npos) {
        address.remove_prefix(last + 3);
    }
    if (address.ends_with('/')) address.remove_suffix(1);
    return std::string(address);
}

bool Endpoints::carriesTokensSafely(std::string_view address) {
    const QUrl url = urlOf(address);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    return scheme == QLatin1String("http") && isLoopbackHost(url.host().toStdString());
}

}  // namespace nimbra::data
