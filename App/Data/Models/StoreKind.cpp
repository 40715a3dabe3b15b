/*
 * Maps a renewal source or a backend error code to the store that bills it, by comparing whole
 * strings. Both functions give StoreKind::other for a store they have no name for, so it is not
 * mistaken for no store.
 */
#include "App/Data/Models/StoreKind.hpp"

namespace nimbra::data {

std::optional<StoreKind> storeKindFromRenewalSource(
    const std::optional<std::string>& renewalSource) {
    if (!renewalSource || *renewalSource == "site") return std::nullopt;
    if (*renewalSource == "app_store") return StoreKind::appStore;
    if (*renewalSource == "google_play") return StoreKind::googlePlay;
    // An empty string ends up here too: a missing value and "site" are what count as no store.
    return StoreKind::other;
}

std::optional<StoreKind> storeKindFromErrorCode(std::string_view code) {
    if (!code.starts_with("managed_by_")) return std::nullopt;
    if (code == "managed_by_app_store") return StoreKind::appStore;
    if (code == "managed_by_google_play") return StoreKind::googlePlay;
    return StoreKind::other;
}

}  // namespace nimbra::data
