/*
 * Keeps one lazily loaded catalogue behind a mutex and mirrors it, with snapshots of single sites,
 * to the settings store. Lookups work on the copy catalog() returns, so the lock is not held while
 * they search. A new catalogue goes to memory first, then to the store, then into the existing
 * snapshots.
 */
#include "App/Data/SiteCatalog.hpp"

#include "App/Data/Models/SiteCatalogRules.hpp"
#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::data {

namespace {
constexpr std::string_view kCatalogKey = "site_catalog";

std::string snapshotKey(std::string_view id) {
    return std::string(kSiteSnapshotKeyPrefix) + std::string(id);
}
}  // namespace

SiteCatalog::SiteCatalog(std::shared_ptr<KeyValueStore> settings)
    : settings_(std::move(settings)) {}

SitesCatalog SiteCatalog::catalog() const {
    // Held during the load too, so a second first caller waits instead of loading again.
    std::lock_guard lock(mutex_);
    if (!cached_) {
        // An unreadable value counts as none until a fetch replaces it.
        cached_ = loadJson<SitesCatalog>(*settings_, kCatalogKey).value_or(SitesCatalog{});
    }
    return *cached_;
}

std::optional<CatalogSite> SiteCatalog::snapshot(std::string_view id) const {
    if (SiteCatalogRules::isBuiltin(id)) {
        return std::nullopt;
    }
    return loadJson<CatalogSite>(*settings_, snapshotKey(id));
}

std::optional<CatalogSite> SiteCatalog::find(std::string_view id) const {
    for (CatalogSite& site : catalog().sites) {
        if (site.id == id) {
            // The loop runs over its own copy, so moving the site out leaves cached_ intact.
            return std::move(site);
        }
    }
    return snapshot(id);
}

std::vector<std::string> SiteCatalog::siteIds() const {
    std::vector<std::string> ids;
    for (const CatalogSite& site : catalog().sites) {
        if (SiteCatalogRules::macConfig(site)) {
            ids.push_back(site.id);
        }
    }
    return ids;
}

void SiteCatalog::rememberSnapshot(std::string_view id) {
    if (SiteCatalogRules::isBuiltin(id)) {
        return;
    }
    for (const CatalogSite& site : catalog().sites) {
        if (site.id == id) {
            saveJson(*settings_, snapshotKey(id), site);
            return;
        }
    }
}

void SiteCatalog::adopt(const SitesCatalog& fetched) {
    {
        // Released before the loop below: rememberSnapshot() calls catalog(), which takes this
        // non-recursive mutex again. It also copies from cached_, which must already be the new
        // catalogue.
        std::lock_guard lock(mutex_);
        cached_ = fetched;
    }
    saveJson(*settings_, kCatalogKey, fetched);
    for (const CatalogSite& site : fetched.sites) {
        if (settings_->data(snapshotKey(site.id))) {
            rememberSnapshot(site.id);
        }
    }
}

std::optional<SitesCatalog> SiteCatalog::adoptBody(std::string_view body) {
    auto parsed = SiteCatalogRules::parse(body);
    if (parsed) {
        adopt(*parsed);
    }
    return parsed;
}

}  // namespace nimbra::data
