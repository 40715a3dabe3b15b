#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/CatalogSite.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/SiteCatalogProvider.hpp"

namespace nimbra::data {

// The site catalogue in memory and in the settings store ("site_catalog"), with snapshots of single
// sites ("site_catalog_snapshot_<id>") that keep a site resolving after it leaves the catalogue.
// Safe from any thread; the store is read at most once, on first use.
class SiteCatalog final : public SiteCatalogProvider {
public:
    explicit SiteCatalog(std::shared_ptr<KeyValueStore> settings);

    // The current catalogue; empty when none is stored or the stored one does not decode.
    SitesCatalog catalog() const;
    // The catalogue's site with exactly that id, else its snapshot; never a built-in site.
    std::optional<CatalogSite> find(std::string_view id) const override;
    // Ids of the catalogue's sites that have a desktop configuration, in catalogue order.
    std::vector<std::string> siteIds() const;
    // Stores the catalogue entry of a site as its snapshot; nothing when the current catalogue
    // lacks it (an older snapshot stays).
    void rememberSnapshot(std::string_view id);

    // A freshly fetched catalogue replaces the one in memory and in the store; the snapshots that
    // exist for its sites are rewritten from it.
    void adopt(const SitesCatalog& fetched);
    // The body of a 200 reply: parsed and adopted. Absent, and nothing changed, when unusable.
    std::optional<SitesCatalog> adoptBody(std::string_view body);

private:
    std::optional<CatalogSite> snapshot(std::string_view id) const;

    std::shared_ptr<KeyValueStore> settings_;
    mutable std::mutex mutex_;
    mutable std::optional<SitesCatalog> cached_;
};

}  // namespace nimbra::data
