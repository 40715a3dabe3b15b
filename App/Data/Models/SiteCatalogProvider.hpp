#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "App/Data/Models/CatalogSite.hpp"
#include "App/Data/Models/KeyValueStore.hpp"

namespace nimbra::data {

// What the records need of the site catalogue: one site by its id. The catalogue subsystem
// installs the implementation that fetches and caches the catalogue.
class SiteCatalogProvider {
public:
    virtual ~SiteCatalogProvider() = default;
    // The site with exactly that id, or absent. Never fails.
    virtual std::optional<CatalogSite> find(std::string_view id) const = 0;
};

// Defaults key prefix of the stored copy of one catalogue site.
inline constexpr std::string_view kSiteSnapshotKeyPrefix = "site_catalog_snapshot_";

// A catalogue of given sites, backed by the stored snapshots of single sites.
class SnapshotSiteCatalog final : public SiteCatalogProvider {
public:
    // A null store means the standard defaults at the time of each lookup.
    explicit SnapshotSiteCatalog(std::vector<CatalogSite> sites = {},
                                 std::shared_ptr<KeyValueStore> store = nullptr);

    std::optional<CatalogSite> find(std::string_view id) const override;

private:
    std::vector<CatalogSite> sites_;
    std::shared_ptr<KeyValueStore> store_;
};

// The installed catalogue (snapshots only, until the catalogue subsystem installs its own).
std::shared_ptr<const SiteCatalogProvider> siteCatalog();
void setSiteCatalog(std::shared_ptr<const SiteCatalogProvider> catalog);

}  // namespace nimbra::data
