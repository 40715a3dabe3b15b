/*
 * Looks up one catalogue site by id, first among the sites given at construction and then in the
 * key-value store. The process shares one catalogue through a single slot: siteCatalog() reads it,
 * setSiteCatalog() replaces it, and a SnapshotSiteCatalog without sites is the default.
 */
#include "App/Data/Models/SiteCatalogProvider.hpp"

#include "App/Data/Models/ProcessWide.hpp"
#include "App/Data/Models/SiteCatalogRules.hpp"

namespace nimbra::data {

SnapshotSiteCatalog::SnapshotSiteCatalog(std::vector<CatalogSite> sites,
                                         std::shared_ptr<KeyValueStore> store)
    : sites_(std::move(sites)), store_(std::move(store)) {}

std::optional<CatalogSite> SnapshotSiteCatalog::find(std::string_view id) const {
    for (const CatalogSite& site : sites_) {
        if (site.id == id) {
            return site;
        }
    }
    // Built-in ids stop here, so a stored snapshot can't stand in for "eu" or "ru"; a site given
    // at construction is matched before this check.
    if (SiteCatalogRules::isBuiltin(id)) {
        return std::nullopt;
    }
    const auto store = store_ ? store_ : standardDefaults();
    const auto bytes = store->data(std::string(kSiteSnapshotKeyPrefix) + std::string(id));
    return bytes ? decodeJsonText<CatalogSite>(*bytes) : std::nullopt;
}

namespace {
ProcessWide<const SiteCatalogProvider>& catalogSlot() {
    static ProcessWide<const SiteCatalogProvider> slot([] {
        return std::shared_ptr<const SiteCatalogProvider>(std::make_shared<SnapshotSiteCatalog>());
    });
    return slot;
}
}  // namespace

std::shared_ptr<const SiteCatalogProvider> siteCatalog() {
    return catalogSlot().get();
}

void setSiteCatalog(std::shared_ptr<const SiteCatalogProvider> catalog) {
    catalogSlot().set(std::move(catalog));
}

}  // namespace nimbra::data
